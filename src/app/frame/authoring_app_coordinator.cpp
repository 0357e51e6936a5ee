/*
 * Keeps assisted authoring in step with the session, the application state and shutdown.
 * Departures go through the guard, which hands out a permit that must be consumed before a local
 * action runs. Session changes and forbidden failures arrive as signals and invalidate that guard,
 * so permits and input of an earlier principal do not carry over. The coroutines here can outlive
 * the coordinator, so they take what they need before suspending and check it again afterwards.
 * Disposal sets a flag that the later entry points test first.
 */
#include "app/frame/authoring_app_coordinator.h"

#include "app/frame/authoring_departure_dialog.h"
#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/lifecycle/app_lifecycle.h"
#include "shared/errors/state_error.h"


std::function<void()> listenAuthoringConnectivity()
{
    return [] {};
}

// The guard is built from the member, not the parameter, which has been moved from by then. This
// relies on _workspace being declared before _guard in the class.
AuthoringAppCoordinator::AuthoringAppCoordinator(std::shared_ptr<AuthoringAppWorkspace> workspace,
                                                 std::shared_ptr<AuthoringContinuityWatch> continuity,
                                                 ActorSource actor, QObject *parent)
    : QObject(parent)
    , _workspace(std::move(workspace))
    , _continuity(std::move(continuity))
    , _actor(std::move(actor))
    , _guard(new AuthoringDepartureGuard(_workspace, this))
{
    // A window that lost the focus keeps its preview; a minimised one goes to the background.
    _lifecycleConnection = connect(new AppLifecycleWatch(this), &AppLifecycleWatch::changed, this,
                                   &AuthoringAppCoordinator::didChangeAppLifecycleState);
    _failureConnection = connect(_continuity.get(), &AuthoringContinuityWatch::failureChanged, this,
                                 &AuthoringAppCoordinator::failureChanged);
    _stopConnectivity = listenAuthoringConnectivity();
    // Gives identityChanged something to compare with: if "a" is signed in now and "b" settles
    // later, the draft of "a" is discarded.
    _lastUser = _actor();
}

AuthoringAppCoordinator::~AuthoringAppCoordinator()
{
    dispose();
}

void AuthoringAppCoordinator::enterIsland(const QString &islandId)
{
    if (!_disposed) {
        _workspace->setIdentity(_actor(), islandId);
    }
}

async::SharedFuture<AuthoringPermitAnswer> AuthoringAppCoordinator::request(QPointer<QWidget> context,
                                                                            const QString &from, const QString &to)
{
    return _guard->request(authoringDepartureDialogDecision(context, _guard), from, to);
}

// The arguments are taken by value because they must survive the suspension in the coroutine
// frame. After the first co_await no member is touched, since the coordinator may have been
// destroyed while the dialog was open.
QCoro::Task<bool> AuthoringAppCoordinator::localAction(QPointer<QWidget> context,
                                                       std::function<QCoro::Task<void>()> action, QString from,
                                                       QString to)
{
    QPointer<AuthoringDepartureGuard> guard(_guard);
    const async::SharedFuture<AuthoringPermitAnswer> pending = request(context, from, to);
    const AuthoringPermitAnswer permit = co_await pending;
    // Consuming comes last, so a permit is not used up for a page that has already gone. The same
    // from and to as in the request are handed over with it.
    if (!permit || !context || !guard || !guard->consume(*permit, from, to)) {
        co_return false;
    }
    co_await action();
    co_return true;
}

void AuthoringAppCoordinator::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (_disposed) {
        return;
    }
    // Just the resumed state counts as foreground; any other state also starts writing out the
    // pending draft.
    const bool resumed = state == AppLifecycleState::resumed;
    _continuity->setForeground(resumed);
    if (!resumed) {
        flushInputDraft();
    }
}

void AuthoringAppCoordinator::flushInputDraft()
{
    // The workspace is passed as a parameter, not captured: the lambda object is a temporary that
    // dies at the end of this statement, while a parameter lives in the coroutine frame. Nobody
    // awaits the task, so a failure is logged here or it would go unnoticed.
    [](std::shared_ptr<AuthoringAppWorkspace> workspace) -> QCoro::Task<void> {
        const auto outcome = co_await async::attempt(workspace->flushInputDraft());
        if (outcome.failed()) {
            safeDebugLog("authoring-input-draft-flush", outcome.error());
        }
    }(_workspace);
}

// Uses two separate comparisons. Suppose "a" was last and the session briefly has no user while
// unsettled: the stored draft and _lastUser stay, but a workspace entered for "a" has its guard
// invalidated at once. If "a" then settles again the draft is still there; if "b" or no user
// settles, it is discarded.
void AuthoringAppCoordinator::identityChanged(bool settled)
{
    if (_disposed) {
        return;
    }
    const std::optional<QString> user = _actor();
    if (settled && _lastUser && _lastUser != user) {
        _workspace->discardActorInputDraft(*_lastUser);
    }
    if (settled) {
        _lastUser = user;
    }
    if (_workspace->identity().actorUserId != user) {
        _guard->invalidate(true);
        if (_dropPendingPrompt) {
            _dropPendingPrompt();
        }
    }
}

void AuthoringAppCoordinator::failureChanged()
{
    if (_disposed || !_continuity->hasForbiddenFailure()) {
        return;
    }
    // The actor comes from the workspace, not the session, because the draft belongs to whoever
    // the workspace was entered for. It is read before the guard is invalidated, which clears the
    // workspace.
    if (const std::optional<QString> actor = _workspace->identity().actorUserId) {
        _workspace->discardActorInputDraft(*actor);
    }
    _guard->invalidate(true);
}

async::Subscription AuthoringAppCoordinator::registerShutdownCheckpoint(
    ClientRuntimeShutdownCoordinator &shutdown)
{
    QPointer<AuthoringAppCoordinator> self(this);
    return shutdown.registerCallback([self]() -> QCoro::Task<void> {
        // A coordinator that is already gone cannot confirm anything, so the checkpoint fails
        // instead of passing silently.
        if (!self) {
            throw StateError("Authoring input checkpoint not confirmed.");
        }
        return self->checkpointForShutdown();
    });
}

QCoro::Task<void> AuthoringAppCoordinator::checkpointForShutdown()
{
    QPointer<AuthoringAppCoordinator> self(this);
    const std::shared_ptr<AuthoringAppWorkspace> workspace = _workspace;
    // Taken before the wait for comparison afterwards. If the epoch was 4 here and is 5 once the
    // checkpoint returns, the confirmation concerns older input and is refused.
    const AuthoringWorkspaceIdentity identity = workspace->identity();
    const quint64 epoch = workspace->epoch();
    const auto checkpoint = co_await async::attempt(workspace->checkpointInputDraft());
    if (checkpoint.failed()) {
        safeDebugLog("authoring-input-checkpoint", checkpoint.error());
    }
    // Input the user discarded on the way out is not kept: a draft whose removal failed does not
    // hold the exit.
    const bool discarded = self && self->_guard->inputDiscarded();
    const bool confirmed = (checkpoint.succeeded() && checkpoint.value()) || discarded;
    // The null test on self must precede the read of its flag. On this path the guard is not
    // invalidated and the pending prompt is not dropped.
    if (!confirmed || !self || self->_disposed || workspace->identity() != identity || workspace->epoch() != epoch) {
        throw StateError("Authoring input checkpoint not confirmed.");
    }
    self->_guard->invalidate(true);
    if (self->_dropPendingPrompt) {
        self->_dropPendingPrompt();
    }
}

// May run twice, from the owner and again from the destructor; the second call returns at once.
// The flag is set first, so signals raised while the parts below are being disposed find the
// handlers already closed.
void AuthoringAppCoordinator::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    if (_stopConnectivity) {
        std::exchange(_stopConnectivity, nullptr)();
    }
    QObject::disconnect(_lifecycleConnection);
    QObject::disconnect(_failureConnection);
    _guard->dispose();
    _workspace->dispose();
    _continuity->dispose();
}
