/*
 * Decides whether the user may leave authoring work and keeps a yes as a single permit that is
 * spent once. request() answers from a running request or a current permit, or else starts run(),
 * which asks the decide function if reason() finds something to lose, closes the workspace and
 * stores the permit. Workspace identity, epoch and guard generation are taken when the request
 * starts and compared after the answer, so a change in between yields no permit. invalidate() ends
 * a pending question by resolving the decision itself.
 */
#include "app/frame/authoring_departure_guard.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"

#include <QPointer>

namespace {

// Resolves the decision with the decide function's answer, unless something answered first.
QCoro::Task<void> answerWith(AuthoringDepartureGuard::Decide decide, AuthoringDepartureReason reason,
                             async::SharedPromise<AuthoringDepartureChoice> decision)
{
    // A decide function that fails counts as stay, which also ends the wait in run().
    const auto outcome = co_await async::attempt(async::invokeTask(decide, reason));
    if (outcome.failed()) {
        safeDebugLog("authoring-departure-decision", outcome.error());
    }
    decision.resolve(outcome.succeeded() ? outcome.value() : AuthoringDepartureChoice::stay);
}

} // namespace

AuthoringDepartureGuard::AuthoringDepartureGuard(std::shared_ptr<AuthoringDepartureWorkspace> workspace, QObject *parent)
    : QObject(parent), _workspace(std::move(workspace))
{
}

AuthoringDepartureGuard::~AuthoringDepartureGuard()
{
    if (!_disposed) {
        dispose();
    }
}

// The first match wins: an open workspace that has unsaved input and is also generating gives
// unsavedInput. None means that leaving needs no question.
std::optional<AuthoringDepartureReason> AuthoringDepartureGuard::reason() const
{
    // Input the device cannot keep is lost on leaving, also with the panel closed.
    if (_workspace->hasUnsavedInput() && (_workspace->isOpen() || _workspace->hasInputAtRisk())) {
        return AuthoringDepartureReason::unsavedInput;
    }
    if (!_workspace->isOpen()) {
        return std::nullopt;
    }
    if (_workspace->applyOutcomePending()) {
        return AuthoringDepartureReason::unknownApply;
    }
    if (_workspace->isGenerating()) {
        return AuthoringDepartureReason::generating;
    }
    if (_workspace->hasPreviewableResult()) {
        return AuthoringDepartureReason::storedResult;
    }
    return std::nullopt;
}

async::SharedFuture<AuthoringPermitAnswer> AuthoringDepartureGuard::request(Decide decide, const QString &from,
                                                                           const QString &to)
{
    if (_disposed) {
        return async::SharedFuture<AuthoringPermitAnswer>::ready(std::nullopt);
    }
    // A second request for the same route shares the running one's answer, so one question serves
    // both. With A to B in flight, A to C gets none at once.
    if (_inFlight) {
        if (_inFlight->from == from && _inFlight->to == to) {
            return _inFlight->future;
        }
        return async::SharedFuture<AuthoringPermitAnswer>::ready(std::nullopt);
    }
    // An unspent current permit is handed out again for the same route without asking. Another
    // target from the same place gets none and the permit stays; a request from elsewhere drops it
    // and asks anew.
    if (_active && isCurrent(*_active)) {
        if (_active->from == from) {
            return async::SharedFuture<AuthoringPermitAnswer>::ready(
                _active->to == to ? AuthoringPermitAnswer(*_active) : std::nullopt);
        }
        _active.reset();
    }
    async::SharedPromise<AuthoringPermitAnswer> answer;
    async::SharedPromise<AuthoringDepartureChoice> decision;
    // Both are set before run() is called, because run() clears them at its end and could get
    // there within the call when there is nothing to ask.
    _inFlight = InFlight{from, to, answer.future()};
    _decision = decision;
    run(std::move(decide), from, to, _workspace->identity(), _workspace->epoch(), _generation, decision, answer);
    emit changed();
    return answer.future();
}

QCoro::Task<void> AuthoringDepartureGuard::run(Decide decide, QString from, QString to,
                                               AuthoringWorkspaceIdentity identity, quint64 epoch, quint64 generation,
                                               async::SharedPromise<AuthoringDepartureChoice> decision,
                                               async::SharedPromise<AuthoringPermitAnswer> answer)
{
    QPointer<AuthoringDepartureGuard> guard(this);
    const auto steps = [this, guard, decide, from, to, identity, epoch, generation,
                        decision]() -> QCoro::Task<AuthoringPermitAnswer> {
        AuthoringPermitAnswer permit;
        const std::optional<AuthoringDepartureReason> why = reason();
        // Without a reason nobody is asked, and this default passes the refusal test below.
        AuthoringDepartureChoice choice = AuthoringDepartureChoice::keepAndLeave;
        if (why) {
            // Not awaited: the wait is on the decision, which invalidate() can also resolve, so
            // the request can end while the decide function is still running.
            answerWith(decide, *why, decision);
            choice = co_await decision.future();
        }
        // Unsaved input is left only by discarding it, so keepAndLeave counts as a refusal for
        // that reason.
        const bool refused = choice == AuthoringDepartureChoice::stay
                             || (why == AuthoringDepartureReason::unsavedInput
                                 && choice != AuthoringDepartureChoice::discardInput);
        // The pointer is tested first, since the members are gone once the guard is destroyed.
        if (guard && !_disposed && !refused && _workspace->identity() == identity && _workspace->epoch() == epoch
            && _generation == generation) {
            const bool discard = choice == AuthoringDepartureChoice::discardInput;
            // Closing comes before the permit is built because it raises the epoch, and
            // isCurrent() compares with the raised one. Asked at epoch 4 and closed to 5, the
            // permit carries 5.
            if (_workspace->isOpen() || discard) {
                _workspace->close(discard);
            }
            if (discard) {
                _discardedEpoch = _workspace->epoch();
            }
            permit = AuthoringDeparturePermit{.from = from,
                                              .to = to,
                                              .actorUserId = identity.actorUserId,
                                              .islandId = identity.islandId,
                                              .workspaceEpoch = _workspace->epoch(),
                                              .guardGeneration = generation,
                                              .serial = ++_serial};
            _active = permit;
        }
        co_return permit;
    };
    auto outcome = co_await async::attempt(async::invokeTask(steps));
    if (outcome.failed()) {
        safeDebugLog("authoring-departure-request", outcome.error());
    }
    const AuthoringPermitAnswer permit = outcome.succeeded() ? outcome.value() : AuthoringPermitAnswer();
    // Cleared before the answer is resolved, so that a caller resumed by it can start a new
    // request.
    if (guard) {
        _inFlight.reset();
        _decision.reset();
        if (!_disposed) {
            emit changed();
        }
    }
    // Resolved also when the steps failed or the guard is gone, so that callers sharing the future
    // get none instead of waiting on.
    answer.resolve(permit);
}

bool AuthoringDepartureGuard::inputDiscarded() const
{
    return !_disposed && _discardedEpoch && *_discardedEpoch == _workspace->epoch() && !_workspace->hasUnsavedInput();
}

bool AuthoringDepartureGuard::isCurrent(const AuthoringDeparturePermit &permit) const
{
    const AuthoringWorkspaceIdentity identity = _workspace->identity();
    return !_disposed && _active && *_active == permit && permit.guardGeneration == _generation
           && permit.actorUserId == identity.actorUserId && permit.islandId == identity.islandId
           && permit.workspaceEpoch == _workspace->epoch();
}

bool AuthoringDepartureGuard::consume(const AuthoringDeparturePermit &permit, const QString &from, const QString &to)
{
    // A mismatch leaves the active permit in place. A match spends it, so a second call with the
    // same permit returns false.
    if (!isCurrent(permit) || permit.from != from || permit.to != to) {
        return false;
    }
    _active.reset();
    return true;
}

void AuthoringDepartureGuard::abandon(const AuthoringDeparturePermit &permit)
{
    // The comparison includes the serial, so a late call with an older permit leaves a newer one
    // alone.
    if (_active && *_active == permit) {
        _active.reset();
    }
}

bool AuthoringDepartureGuard::hasPermit(const QString &route) const
{
    return _active && _active->from == route && _active->to == QLatin1String("/island-map") && isCurrent(*_active);
}

void AuthoringDepartureGuard::invalidate(bool clearWorkspace)
{
    // Raised before the decision is resolved, so that a resumed run() already sees the mismatch.
    ++_generation;
    _active.reset();
    if (_decision) {
        // A copy, because the run() resumed by resolving may clear _decision.
        auto decision = *_decision;
        decision.resolve(AuthoringDepartureChoice::stay);
    }
    if (clearWorkspace) {
        _workspace->invalidate();
    }
    if (!_disposed) {
        emit changed();
    }
}

void AuthoringDepartureGuard::dispose()
{
    // Set first, so that invalidate() emits no changed().
    _disposed = true;
    invalidate();
}
