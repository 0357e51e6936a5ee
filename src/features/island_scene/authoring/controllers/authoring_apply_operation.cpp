/*
 * Carries one apply of an authoring job from sending to a settled status, and then the scene
 * refresh that follows a confirmed apply. The entry is journaled before the request goes out and
 * removed once the outcome is settled, so an apply with an unknown outcome can still be looked up
 * by its operation id. Both classes keep a generation counter: orphan() and invalidate() raise it,
 * and a coroutine that resumes with an older number drops its result. The refresh starts only from
 * a confirmed operation and reports back through that operation's refresh status.
 */
#include "features/island_scene/authoring/controllers/authoring_apply_operation.h"

#include "base/async/outcome.h"
#include "features/island_scene/authoring/controllers/authoring_failures.h"
#include "features/island_scene/authoring/domain/authoring_workflow_repository.h"
#include "shared/errors/format_error.h"

// Without a request the operation can be reconciled but not sent: _send() returns at once and
// state() offers no retry.
AuthoringApplyOperation::AuthoringApplyOperation(AuthoringOperationContext context, AuthoringJournalEntry entry,
                                                 std::optional<AuthoringApplyRequest> request)
    : _context(std::move(context))
    , _entry(std::move(entry))
    , _request(std::move(request))
{
}

AuthoringApplyState AuthoringApplyOperation::state() const
{
    AuthoringApplyState state;
    state.status = _status;
    state.jobId = _entry.jobId;
    state.operationId = _entry.operationId;
    if (_result) {
        state.versionId = _result->versionId;
        state.appliedSceneVersion = _result->appliedSceneVersion;
    }
    // Both parts are needed: after orphan() an unknown apply has no request left and so cannot be
    // retried.
    state.retryAvailable = _retryable() && _request.has_value();
    state.refreshStatus = _refreshStatus;
    return state;
}

bool AuthoringApplyOperation::_retryable() const
{
    return _status == AuthoringApplyStatus::unknown || _status == AuthoringApplyStatus::failed;
}

bool AuthoringApplyOperation::renewRequest(AuthoringApplyRequest request)
{
    // Only a failed apply may change its request. An unknown one may already have reached the
    // server under this operation id, so its retry has to repeat the same request.
    if (_status != AuthoringApplyStatus::failed) {
        return false;
    }
    _request = std::move(request);
    return true;
}

void AuthoringApplyOperation::orphan()
{
    // A step that is waiting now sees another generation and stops. Dropping the request also
    // rules out a later send; status and journal entry stay as they are.
    ++_generation;
    _request.reset();
}

QCoro::Task<void> AuthoringApplyOperation::sendExplicit()
{
    const auto self = shared_from_this();
    const async::SharedFuture<void> flight = _sendFlight.run([self] { return self->_send(); });
    // The attempt turns an exception into an outcome, so callers learn the result from state() and
    // not from a throw.
    const auto done = co_await async::attempt(flight);
    (void)done;
}

QCoro::Task<void> AuthoringApplyOperation::_send()
{
    const auto self = shared_from_this();
    if (!_context.isCurrent() || !_request || !_retryable()) {
        co_return;
    }
    // Taken before the first wait. If it is 3 here and orphan() makes it 4 meanwhile, the checks
    // below no longer match.
    const quint64 generation = _generation;
    // Set before anything is awaited, so that a second _send() fails the _retryable() check above.
    _status = AuthoringApplyStatus::sending;
    _context.changed();

    // The entry has to be stored before the request leaves; otherwise an apply interrupted midway
    // would leave no operation id to look up.
    const bool journaled = co_await _context.put(_entry);
    if (!journaled) {
        if (_context.isCurrent() && _generation == generation && _status == AuthoringApplyStatus::sending) {
            _status = AuthoringApplyStatus::unknown; // nothing was sent; the request is still held
            _context.changed();
        }
        co_return;
    }
    // orphan() may have run during the write and emptied the request, which is dereferenced next.
    if (!_context.isCurrent() || _generation != generation || !_request) {
        co_return;
    }
    // A copy, because orphan() can clear the member while the call is waiting.
    const AuthoringApplyRequest request = *_request;
    const auto sent = co_await async::attempt(
        _context.repository->apply(_context.islandId, *_entry.jobId, _entry.operationId, request));
    if (!_context.isCurrent() || _generation != generation) {
        co_return;
    }
    if (sent.succeeded()) {
        // Held weakly, so the predicate does not keep the operation alive; it answers false once
        // the operation is gone.
        const std::weak_ptr<AuthoringApplyOperation> weak = self;
        const std::function<bool()> current = [weak, generation] {
            const auto alive = weak.lock();
            return alive && alive->_context.isCurrent() && alive->_generation == generation;
        };
        co_await _confirm(sent.value(), current);
        co_return;
    }
    if (_status != AuthoringApplyStatus::sending) {
        co_return;
    }
    if (authoringRefusalDefinite(sent.error())) {
        // Refused for good (a version conflict, a candidate that can no longer be applied):
        // nothing is left to look up, so the entry goes and the island is free again. The
        // request stays for an explicit retry under the same key.
        co_await _settleFailed(generation);
        co_return;
    }
    // The entry stays in the journal on this path, so reconcile() can still find out whether the
    // apply arrived.
    _status = AuthoringApplyStatus::unknown; // "重试这次保存" sends it again under the same key
    _context.failed(sent.error());
    _context.changed();
}

// Announces the failure at once and again after the entry is removed. The request is left alone: a
// caller that wants no retry clears it first.
QCoro::Task<void> AuthoringApplyOperation::_settleFailed(quint64 generation)
{
    const auto self = shared_from_this();
    _status = AuthoringApplyStatus::failed;
    _context.changed();
    co_await _context.remove(_entry.operationId);
    if (_context.isCurrent() && _generation == generation) {
        _context.changed();
    }
}

QCoro::Task<void> AuthoringApplyOperation::_confirm(AuthoringApplyResult result, std::function<bool()> current)
{
    const auto self = shared_from_this();
    if (!current()) {
        co_return;
    }
    // Result, request and status change together before the wait, so state() never shows a
    // confirmed apply without its versions. The validity check is not repeated after this point.
    _result = std::move(result);
    _request.reset();
    _status = AuthoringApplyStatus::confirmed;
    co_await _context.remove(_entry.operationId);
    _context.changed();
}

// Looks for the receipt of this operation id first and, only if there is none, judges by the job's
// decision. An apply that is being sent or is already confirmed is left alone.
QCoro::Task<void> AuthoringApplyOperation::reconcile(AuthoringRecovery recovery, std::function<bool()> current)
{
    const auto self = shared_from_this();
    // A failed apply is looked up too: one that arrived after all is confirmed by its receipt.
    if (!_context.isCurrent() ||
        (_status != AuthoringApplyStatus::unknown && _status != AuthoringApplyStatus::appliedElsewhere &&
         _status != AuthoringApplyStatus::failed)) {
        co_return;
    }
    const quint64 generation = _generation;
    const auto lookup = co_await async::attempt(
        _context.repository->applyReceipt(_context.islandId, *_entry.jobId, _entry.operationId));
    if (!_context.isCurrent() || _generation != generation || !current()) {
        co_return;
    }
    std::exception_ptr error = lookup.error();
    if (lookup.succeeded()) {
        if (lookup.value().jobId == *_entry.jobId) {
            co_await _confirm(lookup.value().result, current);
            co_return;
        }
        // A receipt for another job proves nothing about this one, so it is handled like a failed
        // lookup.
        error = std::make_exception_ptr(FormatError("Mismatched apply receipt."));
    }
    // Any other error leaves the outcome open: it is reported, and status and entry stay for a
    // later lookup.
    if (!authoringReceiptMissing(error)) {
        _context.failed(error);
        co_return;
    }
    // No apply under this key: the job's own decision settles what became of it. A job the
    // overview no longer lists is read on its own.
    std::optional<AuthoringSummary> job;
    for (const AuthoringSummary &summary : recovery.summaries()) {
        if (summary.jobId == *_entry.jobId) {
            job = summary;
            break;
        }
    }
    if (!job) {
        const auto read = co_await async::attempt(_context.repository->checkJob(_context.islandId, *_entry.jobId));
        if (!_context.isCurrent() || _generation != generation || !current()) {
            co_return;
        }
        if (read.failed() || read.value().jobId != *_entry.jobId) {
            _context.failed(read.failed() ? read.error()
                                          : std::make_exception_ptr(FormatError("Mismatched apply receipt.")));
            co_return;
        }
        job = read.value();
        _context.acceptSummary(*job);
    }
    // Applied, but without a receipt under this operation id, so another apply did it and this
    // request must not be sent again.
    if (job->decision == AuthoringDecision::applied) {
        _status = AuthoringApplyStatus::appliedElsewhere;
        _request.reset();
        _context.changed();
        co_return;
    }
    // An active job is not decided yet. A status other than unknown was settled earlier and needs
    // no second settling.
    if (job->isActive() || _status != AuthoringApplyStatus::unknown) {
        co_return;
    }
    // The job is finished and holds no apply under this key: this apply never arrived (it was
    // lost before a restart, or refused). Settled as failed, so that it no longer blocks the
    // island; a candidate that is gone leaves nothing to retry.
    if (job->decision != AuthoringDecision::pending) {
        // Cleared before settling, so the first notification already shows no retry. With a
        // pending decision the request stays and retryAvailable remains true if one was held.
        _request.reset();
    }
    co_await _settleFailed(generation);
}

QCoro::Task<void> AuthoringRefreshFlight::run(std::shared_ptr<AuthoringRuntimeBinding> binding,
                                              std::function<void()> changed, std::function<bool()> current,
                                              std::optional<QString> islandId,
                                              std::shared_ptr<AuthoringApplyOperation> operation,
                                              AuthoringSceneRefresher refresher)
{
    const auto self = shared_from_this();
    if (!current() || !islandId || !operation || operation->status() != AuthoringApplyStatus::confirmed) {
        co_return;
    }
    const QString island = *islandId;
    // The flight owns copies of all arguments and of this object, since it may outlast the caller.
    const async::SharedFuture<void> flight = _flight.run([self, binding, changed, current, island, operation, refresher] {
        return self->_run(binding, changed, current, island, operation, refresher);
    });
    const auto done = co_await async::attempt(flight);
    (void)done;
}

QCoro::Task<void> AuthoringRefreshFlight::_run(std::shared_ptr<AuthoringRuntimeBinding> binding,
                                               std::function<void()> changed, std::function<bool()> current,
                                               QString islandId, std::shared_ptr<AuthoringApplyOperation> operation,
                                               AuthoringSceneRefresher refresher)
{
    const auto self = shared_from_this();
    const quint64 generation = _generation;
    const quint64 view = binding->viewGeneration();
    const std::weak_ptr<AuthoringApplyOperation> weakOperation = operation;
    // Kept for invalidate(), which uses it to take the operation out of `refreshing`. The weak
    // pointer avoids holding the operation through this member.
    _abandon = [weakOperation] {
        if (const auto alive = weakOperation.lock()) {
            alive->setRefreshStatus(AuthoringRefreshStatus::needed);
        }
    };
    operation->setRefreshStatus(AuthoringRefreshStatus::refreshing);
    changed();

    // Captures by reference, which is valid only inside this coroutine. It turns false when the
    // view has changed or the caller is no longer current.
    const auto holds = [&] { return binding->viewGeneration() == view && current(); };
    bool shown = false;
    std::exception_ptr error;
    if (_generation == generation && holds()) {
        // The scene version the refresh is asked to reach: an apply that produced version 12
        // passes 12, and 0 is passed without a result.
        const std::int64_t minimum = operation->result() ? operation->result()->appliedSceneVersion : 0;
        const auto refreshed = co_await async::attempt(binding->refresh(current, islandId, minimum, refresher));
        if (refreshed.succeeded()) {
            shown = refreshed.value();
        } else {
            error = refreshed.error();
        }
    }
    // Also leaves _abandon untouched, since a newer run may have stored its own there.
    if (_generation != generation) {
        co_return; // abandoned: the abandon action has put the operation back to `needed`
    }
    if (error) {
        // A failure is shown only in the view that asked for the refresh; for a changed view the
        // refresh is simply still needed.
        operation->setRefreshStatus(holds() ? AuthoringRefreshStatus::failed : AuthoringRefreshStatus::needed);
    } else {
        operation->setRefreshStatus(shown && holds() ? AuthoringRefreshStatus::current : AuthoringRefreshStatus::needed);
    }
    // With the action cleared, a later invalidate() returns false and does not undo the final
    // status.
    _abandon = {};
    changed();
}

bool AuthoringRefreshFlight::invalidate()
{
    ++_generation;
    // Lets the next run() start a new refresh instead of joining the abandoned one.
    _flight.reset();
    if (!_abandon) {
        return false;
    }
    // Emptied before it is called, so the action runs once. The caller gets true and has to
    // announce the change itself.
    std::exchange(_abandon, {})();
    return true;
}
