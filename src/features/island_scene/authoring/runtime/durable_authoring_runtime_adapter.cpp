/*
 * Switches a scene between a candidate projection and its current one through asynchronous
 * callbacks, so that a stale step cannot change the state. A show takes a new generation number
 * and parks its guard as the pending check until the projection is up. Clearing, restoring and
 * retiring meet in one shared restore, which reports through the restoring and failed flags as
 * well as through its future. Workspace changes re-run the pending check and clear the preview
 * once it fails. Disposal outdates whatever is still waiting.
 */
#include "features/island_scene/authoring/runtime/durable_authoring_runtime_adapter.h"

#include "base/async/outcome.h"
#include "features/island_scene_model/domain/scene_world/scene_world_authoring_candidate.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"

#include <algorithm>

DurableAuthoringRuntimeAdapter::DurableAuthoringRuntimeAdapter(AuthoringWorkspace *workspace, Callbacks callbacks,
                                                               QObject *parent)
    : QObject(parent)
    , _workspace(workspace)
    , _callbacks(std::move(callbacks))
{
    // The ids are read once and later compared with the workspace's live ones, so a workspace that
    // switches actor or island loses admission. Without a workspace nothing is connected and the
    // surface never counts as owned.
    if (workspace) {
        _admittedActorId = workspace->actorId();
        _admittedIslandId = workspace->islandId();
        _workspaceConnection = connect(workspace, &AuthoringWorkspace::changed, this,
                                       &DurableAuthoringRuntimeAdapter::revalidatePendingProjection);
    }
}

DurableAuthoringRuntimeAdapter::~DurableAuthoringRuntimeAdapter()
{
    dispose();
}

bool DurableAuthoringRuntimeAdapter::admissionCurrent() const
{
    return _workspace && _workspace->actorId() == _admittedActorId && _workspace->islandId() == _admittedIslandId;
}

bool DurableAuthoringRuntimeAdapter::_surfaceOwned() const
{
    if (_disposed || !surfaceCurrent() || !_workspace) {
        // Both ids must be empty for the exception below; a workspace that lost only one of them
        // fails the admission test and owns nothing.
        return false;
    }
    // A cleared identity still owns the surface, so that a candidate can be taken down.
    return admissionCurrent() || (!_workspace->actorId() && !_workspace->islandId());
}

void DurableAuthoringRuntimeAdapter::_notify()
{
    if (!_disposed) {
        emit changed();
    }
}

AuthoringRuntimePort::Check DurableAuthoringRuntimeAdapter::_showGuard(quint64 generation, Check caller) const
{
    // The check may be called after the adapter is gone, so it holds a guarded pointer and tests
    // that first.
    const QPointer<const DurableAuthoringRuntimeAdapter> self(this);
    return [self, generation, caller] {
        return self && self->_surfaceOwned() && self->admissionCurrent() && self->_workspace->isOpen() &&
               self->_generation == generation && caller();
    };
}

QCoro::Task<void> DurableAuthoringRuntimeAdapter::showCandidate(AuthoringDetail detail, Check current)
{
    const QPointer<DurableAuthoringRuntimeAdapter> self(this);
    if (_retired || _restoring || _restoreFailed) {
        co_return;
    }
    // Each show outdates the one before. If a first call takes generation 1 and a second takes 2
    // while the first still waits, the first guard compares 2 with 1, fails, and its call commits
    // nothing.
    const quint64 generation = ++_generation;
    const Check guard = _showGuard(generation, current);
    if (!guard() || !detail.candidate) {
        co_return;
    }
    _pendingProjectionCheck = guard;
    const SceneWorldProjectionPtr projection = detail.candidate->projection;
    co_await _callbacks.showProjection(projection, guard);
    if (!self || !guard()) {
        co_return; // the pending check stays until the next clear or revalidation
    }
    // Dropped before the input is restored, so a workspace change raised from there finds no
    // pending check to revalidate.
    _pendingProjectionCheck = {};
    _shownDetail = detail;
    if (detail.acceptedPrompt && _workspace) {
        _workspace->restoreInput(*detail.acceptedPrompt, detail.summary.mode, detail.summary.scope);
    }
    _notify();
}

void DurableAuthoringRuntimeAdapter::clearCandidate()
{
    if (!_pendingProjectionCheck && !_shownDetail && !_restoring) {
        _restoreFailed = false;
        return;
    }
    // A restore under way compares against the generation it started with. Raising the number here
    // would make it abandon its work, so only a clear outside a restore does so.
    if (!_restoring) {
        ++_generation;
    }
    _shownDetail.reset();
    _pendingProjectionCheck = {};
    if (_disposed) {
        return;
    }
    if (surfaceCurrent()) {
        const async::SharedFuture<void> restore = _restoreCurrent(std::nullopt);
        (void)restore; // the flags show a failure
    } else {
        _notify();
    }
}

async::SharedFuture<void> DurableAuthoringRuntimeAdapter::_restoreCurrent(std::optional<Check> caller)
{
    // Callers that arrive during a restore share its result; their own check is not consulted, as
    // the running restore keeps the one it was started with.
    if (_restoreInFlight) {
        return *_restoreInFlight;
    }
    const quint64 generation = _generation;
    const QPointer<const DurableAuthoringRuntimeAdapter> self(this);
    const Check check = [self, generation, caller] {
        if (!self || !self->_surfaceOwned() || self->_generation != generation) {
            return false;
        }
        // Once the preview is retired, the condition of the original caller can no longer stop the
        // restore; only ownership and generation count.
        if (self->_retired) {
            return true;
        }
        return caller ? (*caller)() : true;
    };
    _restoring = true;
    _restoreFailed = false;
    const async::SharedPromise<void> promise;
    // Stored before the body starts, because a QCoro task runs at once up to its first real wait.
    // A body that finishes immediately resets this field, and storing it afterwards would leave a
    // finished restore looking active.
    _restoreInFlight = promise.future();
    (void)_restoreBody(generation, check, promise);
    _notify();
    return promise.future();
}

QCoro::Task<void> DurableAuthoringRuntimeAdapter::_restoreBody(quint64 generation, Check check,
                                                               async::SharedPromise<void> promise)
{
    const QPointer<DurableAuthoringRuntimeAdapter> self(this);
    // Copied into the coroutine, so that the second call does not reach into an adapter destroyed
    // during the first wait.
    const std::function<QCoro::Task<void>()> cancelTransition = _callbacks.cancelTransition;
    const std::function<QCoro::Task<void>(Check)> restoreProjection = _callbacks.restoreProjection;
    std::exception_ptr error;
    const auto cancelled = co_await async::attempt(async::invokeTask(cancelTransition));
    if (cancelled.failed()) {
        error = cancelled.error();
    } else if (check()) {
        const auto restored = co_await async::attempt(async::invokeTask(restoreProjection, check));
        if (restored.failed()) {
            error = restored.error();
        } else if (check()) {
            _restoring = false;
            _restoreFailed = false;
            _notify();
        }
    }
    if (error && check()) {
        // The restore stays pending: the next clear or retirement runs it again.
        _restoreFailed = true;
        _notify();
    }
    // After a disposal the generation differs, and the state is left alone.
    if (self && _generation == generation) {
        _restoreInFlight.reset();
        if (!_disposed && _restoring && !_restoreFailed) {
            _restoring = false;
            _restoreFailed = _surfaceOwned(); // abandoned while still owned: the candidate may be on screen
            _notify();
        }
    }
    // Settled last, so waiters see the final flags. An abandoned restore resolves without an
    // error, which is why success has to be read from the flags too.
    if (error) {
        promise.reject(error);
    } else {
        promise.resolve();
    }
}

QCoro::Task<void> DurableAuthoringRuntimeAdapter::restoreCurrent(std::int64_t minimumSceneVersion, Check current)
{
    // A scene that is too old leaves the candidate in place: with a minimum of 7 and a scene at 6,
    // nothing is cleared.
    if (!_surfaceOwned() || !admissionCurrent() || !current() || _callbacks.sceneVersion() < minimumSceneVersion) {
        co_return;
    }
    if (!_restoring) {
        if (!_pendingProjectionCheck && !_shownDetail) {
            co_return; // nothing to restore
        }
        ++_generation;
        _shownDetail.reset();
        _pendingProjectionCheck = {};
    }
    const async::SharedFuture<void> restore = _restoreCurrent(current);
    co_await restore;
}

QCoro::Task<bool> DurableAuthoringRuntimeAdapter::retirePreview()
{
    const QPointer<DurableAuthoringRuntimeAdapter> self(this);
    // Set before the clear, so no new show can start and the restore check already sees the
    // retirement.
    _retired = true;
    clearCandidate();
    if (_restoring) {
        // Joins the restore still running, or starts another if the one from the clear has already
        // failed.
        const async::SharedFuture<void> restore = _restoreCurrent(std::nullopt);
        const auto restored = co_await async::attempt(restore);
        if (restored.failed() || !self) {
            co_return false;
        }
    }
    co_return _surfaceOwned() && !_restoring && !_restoreFailed;
}

AuthoringRuntimePort::Check DurableAuthoringRuntimeAdapter::captureInputFence()
{
    const QPointer<const DurableAuthoringRuntimeAdapter> self(this);
    const quint64 input = _workspace ? _workspace->inputGeneration() : 0;
    return [self, input] {
        return self && !self->_retired && self->_surfaceOwned() && self->admissionCurrent() &&
               self->_workspace->inputGeneration() == input;
    };
}

bool DurableAuthoringRuntimeAdapter::validatesLocalScope(const AuthoringScope &scope)
{
    if (!_current() || !_callbacks.localScopeValidator) {
        return false;
    }
    return _callbacks.localScopeValidator(scope).value_or(false);
}

void DurableAuthoringRuntimeAdapter::revalidatePendingProjection()
{
    if (_pendingProjectionCheck && !_pendingProjectionCheck()) {
        clearCandidate();
    }
}

void DurableAuthoringRuntimeAdapter::dispose()
{
    if (_disposed) {
        return;
    }
    // Nothing is restored on the renderer here. The flag and the raised generation make
    // outstanding guards fail, and listeners are cut off without a last signal.
    QObject::disconnect(_workspaceConnection);
    _disposed = true;
    ++_generation;
    _shownDetail.reset();
    _pendingProjectionCheck = {};
    _restoring = false;
    _restoreFailed = false;
    _restoreInFlight.reset();
    disconnect(this, &DurableAuthoringRuntimeAdapter::changed, nullptr, nullptr);
}

std::optional<async::ScopedTimer> scheduleDurableAuthoringExpiry(async::Scheduler &scheduler,
                                                                 QList<AuthoringInstant> expiryTimes,
                                                                 AuthoringInstant now, std::function<void()> onExpired)
{
    // A time equal to now counts as passed. With now at 100 s and times of 90, 100, 130 and 150 s,
    // the last two remain and the timer is set for 30 s.
    expiryTimes.removeIf([now](AuthoringInstant time) { return !(time > now); });
    if (expiryTimes.isEmpty()) {
        return std::nullopt;
    }
    const AuthoringInstant earliest = *std::min_element(expiryTimes.begin(), expiryTimes.end());
    return scheduler.after(std::chrono::duration_cast<async::Millis>(earliest - now), std::move(onExpired));
}
