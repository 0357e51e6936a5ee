/*
 * Runs the preview of authored scene projections on the shell's native scene world. attach() binds
 * a session, a workspace and an adapter and records which scene they belong to; the adapter then
 * calls back into switchTo() and cancelTransition(), which send fenced commands to the session.
 * Signals from adapter, workspace and controller reach changed(), which drops outdated candidates
 * and schedules one UI update from view(). An orderly end goes through restoreThenDispose(), while
 * a changed scene or user drops the binding at once. Callbacks that may outlast this object test
 * _alive before they touch it.
 */
#include "features/island_scene/shell/island_scene_world_authoring.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "features/island_scene_model/domain/scene_world/scene_world_authoring_candidate.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/island_scene_world_editing.h"
#include "features/island_scene/shell/island_scene_world_publication.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/runtime/durable_authoring_runtime_adapter.h"
#include "features/island_scene/authoring/runtime/scene_world_llm_preview_bindings.h"
#include "features/island_scene/scene_patches/domain/island_scene_saved_versions_repository.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_publication.h"
#include "shared/errors/state_error.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int gridSize = 64;

// A radius scope fits the grid when its finite centre and radius (of at least 0) keep the circle
// inside the 64 x 64 grid; a region scope only names a region of the projection.
std::optional<bool> scopeFits(const AuthoringScope &scope, const SceneWorldProjection *projection)
{
    // Without a projection there are no regions to look in, so a region scope is refused.
    if (const AuthoringRegionScope *region = scope.region()) {
        return projection && projection->regionIds().contains(region->regionId());
    }
    if (const AuthoringRadiusScope *radius = scope.radius()) {
        const double x = radius->x();
        const double z = radius->z();
        const double r = radius->radius();
        if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(r) || r < 0) {
            return false;
        }
        // The low edge is inclusive and the high edge exclusive. With radius 10, a centre at x =
        // 10 fits since 10 - 10 = 0, but x = 54 does not, since 54 + 10 = 64 is not below 64.
        return x - r >= 0 && z - r >= 0 && x + r < gridSize && z + r < gridSize;
    }
    // Neither yes nor no: the scope is of a kind that this check does not judge.
    return std::nullopt;
}

} // namespace

// The lambda reads _alive while _entry is being built, so _alive must be declared before _entry in
// the class.
IslandSceneWorldAuthoring::IslandSceneWorldAuthoring(IslandSceneShellSession &shell)
    : _shell(shell), _entry([this, alive = std::weak_ptr<bool>(_alive)](std::function<void()> callback) {
          if (!alive.expired()) {
              IslandSceneWorldPublication::afterShellFrame(_shell, std::move(callback));
          }
      })
{
}

IslandSceneWorldAuthoring::~IslandSceneWorldAuthoring()
{
    *_alive = false;
}

// ---- derived conditions ----------------------------------------------------------------------

const SceneWorldLlmPreviewBindings *IslandSceneWorldAuthoring::bindings() const
{
    // A bare pointer that lasts only as long as the configuration holds these bindings. Coroutines
    // here copy what they need from it before they wait.
    return _shell._config.previewBindings.get();
}

bool IslandSceneWorldAuthoring::bindingsComplete() const
{
    const SceneWorldLlmPreviewBindings *b = bindings();
    return b && b->complete();
}

// Null while the scene world is not mounted, even if the shell still holds a session. Comparing
// its result after a wait shows whether the session was replaced.
std::shared_ptr<SceneWorldNativeSession> IslandSceneWorldAuthoring::controller() const
{
    return _shell._sceneWorldMounted ? _shell._liveWorld : nullptr;
}

bool IslandSceneWorldAuthoring::mountedWithController() const
{
    return !_disposed && !_shell._disposed && _shell._sceneWorldMounted && controller();
}

// The session must be attached, unfailed and ready, and must report that it can switch
// projections. An unknown capability counts as not ready.
bool IslandSceneWorldAuthoring::nativeAuthoringReady() const
{
    const std::shared_ptr<SceneWorldNativeSession> session = controller();
    if (!session || !session->isAttached() || session->isFailed() || !_shell._worldReady) {
        return false;
    }
    const std::optional<SceneWorldNativeAuthoringCapability> capability = session->authoringCapability();
    return capability && capability->projectionTransitions;
}

// The gate for offering and opening the preview. It does not ask whether an adapter is bound,
// which lets restoreThenDispose() use it to decide on a new binding after the old one is gone.
bool IslandSceneWorldAuthoring::canUsePreview() const
{
    if (!nativeAuthoringReady() || _shell._worldPublication->inputSuspended() || !bindingsComplete() ||
        !mountedWithController()) {
        return false;
    }
    const IslandSceneViewModelPtr model = _shell.sceneModel();
    return model && model->sceneWorld && !_shell._config.buildMode && !_shell._config.voicePriorityMode &&
           !_shell._worldEditing->active();
}

// Also true while a restore is running or has failed, because the workspace may be closed by then
// although the preview has not ended.
bool IslandSceneWorldAuthoring::previewOpen() const
{
    return _adapter && ((_adapter->workspace() && _adapter->workspace()->isOpen()) || _adapter->isRestoring() ||
                        _adapter->restoreFailed());
}

// Narrower than previewOpen(): an open workspace that shows no detail leaves the current
// projection active. A running or failed restore counts as active, since the candidate may still
// be on the surface.
bool IslandSceneWorldAuthoring::projectionPreviewActive() const
{
    return _adapter && ((_adapter->workspace() && _adapter->workspace()->isOpen() && _adapter->shownDetail()) ||
                        _adapter->isRestoring() || _adapter->restoreFailed());
}

SceneWorldProjectionMode IslandSceneWorldAuthoring::activeProjectionMode() const
{
    return projectionPreviewActive() ? SceneWorldProjectionMode::candidate : SceneWorldProjectionMode::current;
}

std::shared_ptr<AuthoringWorkspace> IslandSceneWorldAuthoring::workspace() const
{
    const SceneWorldLlmPreviewBindings *b = bindings();
    return b ? b->workspace : nullptr;
}

// ---- fences ----------------------------------------------------------------------------------

SceneWorldProjectionTransitionFence IslandSceneWorldAuthoring::fence(const SceneWorldProjection &projection,
                                                                     std::int64_t generation) const
{
    // The fence describes the published scene, even when the switch leads to a candidate: both
    // callers pass the published projection. Without a model the island id is empty and the
    // version 0.
    const IslandSceneViewModelPtr model = _shell.sceneModel();
    SceneWorldProjectionTransitionFence fence;
    fence.islandId = model ? model->islandId : QString();
    fence.sceneVersion = model ? model->sceneVersion : 0;
    fence.contentHash = projection.contentHash();
    if (projection.visualSurface()) {
        fence.surfaceContentHash = projection.visualSurface()->contentHash;
    }
    fence.actorId = _shell._config.currentUserId;
    fence.ownerRevision = _shell._worldOwnerRevision;
    fence.surfaceGeneration = _shell._worldGeneration;
    fence.generation = generation;
    return fence;
}

// Strictly rising: with 5 stored, a candidate of 8 gives 8, while a candidate of 5 or less gives
// 6. No two transitions share a number.
std::int64_t IslandSceneWorldAuthoring::nextTransitionGeneration(std::int64_t candidate)
{
    _transitionGeneration = candidate > _transitionGeneration ? candidate : _transitionGeneration + 1;
    return _transitionGeneration;
}

// ---- attach and dispose ----------------------------------------------------------------------

void IslandSceneWorldAuthoring::handleController(const std::shared_ptr<SceneWorldNativeSession> &session)
{
    attach(session);
}

// Binds the preview to a session. Calling it again for the bound session changes nothing; for
// another one the old binding goes first. Each later refusal calls changed(), so that the view
// reflects the missing binding.
void IslandSceneWorldAuthoring::attach(const std::shared_ptr<SceneWorldNativeSession> &session)
{
    if (_disposed || !session) {
        return;
    }
    if (_session == session && _adapter) {
        return;
    }
    // Done before the checks, so a session that fails them does not leave the preview bound to its
    // predecessor.
    disposePreview();
    const SceneWorldLlmPreviewBindings *b = bindings();
    const std::shared_ptr<AuthoringWorkspace> workspace = b ? b->workspace : nullptr;
    const IslandSceneViewModelPtr model = _shell.sceneModel();
    if (!bindingsComplete() || !workspace || !model || !model->sceneWorld) {
        changed();
        return;
    }
    const SceneWorldProjection &projection = *model->sceneWorld;
    // The workspace must belong to the same user and island as the scene, and the scene needs a
    // visual surface of schema version 2.
    if (workspace->actorId() != _shell._config.currentUserId || workspace->islandId() != model->islandId ||
        !projection.visualSurface() || projection.visualSurface()->schemaVersion != 2) {
        changed();
        return;
    }
    // The same conditions as nativeAuthoringReady(), but tested on the session passed in rather
    // than on the shell's current one.
    const std::optional<SceneWorldNativeAuthoringCapability> capability = session->authoringCapability();
    if (!session->isAttached() || session->isFailed() || !_shell._worldReady || !capability ||
        !capability->projectionTransitions) {
        changed();
        return;
    }
    _session = session;
    _workspace = workspace;
    // A snapshot of everything that identifies the scene this binding was made for. `owned` below
    // compares it with the shell's present state.
    _capture = Capture{session,
                       model->islandId,
                       projection.contentHash(),
                       _shell._config.currentUserId,
                       model->sceneVersion,
                       _shell._worldOwnerRevision,
                       _shell._worldGeneration};

    const std::weak_ptr<bool> alive = _alive;
    // One difference from the snapshot ends ownership: if the world was captured at surface
    // generation 3 and is mounted anew as 4, this answers false. Expiry is tested first, as the
    // other operands read this object. Clearing _capture also makes it false.
    const auto owned = [this, alive] {
        if (alive.expired() || _disposed || _shell._disposed || !_capture || !_shell._sceneWorldMounted ||
            _shell._liveWorld != _capture->session) {
            return false;
        }
        const IslandSceneViewModelPtr current = _shell.sceneModel();
        return current && current->sceneWorld && current->islandId == _capture->islandId &&
               current->sceneWorld->contentHash() == _capture->contentHash &&
               _shell._config.currentUserId == _capture->actorId && current->sceneVersion == _capture->sceneVersion &&
               _shell._worldOwnerRevision == _capture->ownerRevision &&
               _shell._worldGeneration == _capture->surfaceGeneration;
    };
    DurableAuthoringRuntimeAdapter::Callbacks callbacks;
    callbacks.surfaceCurrent = owned;
    callbacks.sceneVersion = [this, alive]() -> std::int64_t {
        const IslandSceneViewModelPtr current = alive.expired() ? nullptr : _shell.sceneModel();
        return current ? current->sceneVersion : 0;
    };
    // Judged against the scene shown at the time of the call, not the one at binding.
    callbacks.localScopeValidator = [this, alive](const AuthoringScope &scope) -> std::optional<bool> {
        const IslandSceneViewModelPtr current = alive.expired() ? nullptr : _shell.sceneModel();
        return scopeFits(scope, current && current->sceneWorld ? current->sceneWorld.get() : nullptr);
    };
    callbacks.cancelTransition = [this, alive]() -> QCoro::Task<void> {
        if (alive.expired()) {
            co_return;
        }
        co_await cancelTransition();
    };
    callbacks.showProjection = [this, alive, owned](SceneWorldProjectionPtr candidate,
                                                    AuthoringRuntimePort::Check stillCurrent) -> QCoro::Task<void> {
        if (alive.expired()) {
            co_return;
        }
        // A candidate shows only while the application is resumed, the route visible and the
        // workspace open.
        const std::function<bool()> check = [this, alive, stillCurrent] {
            return !alive.expired() && stillCurrent() && _shell._applicationResumed && _shell._routeVisible &&
                   _workspace && _workspace->isOpen();
        };
        co_await switchTo(SceneWorldProjectionMode::candidate, candidate, check);
    };
    // Takes the projection published now. Unlike showing a candidate, restoring does not require a
    // visible route, a resumed application or an open workspace, so it can finish in the
    // background.
    callbacks.restoreProjection = [this, alive](AuthoringRuntimePort::Check stillCurrent) -> QCoro::Task<void> {
        if (alive.expired()) {
            co_return;
        }
        const IslandSceneViewModelPtr current = _shell.sceneModel();
        const SceneWorldProjectionPtr projection = current ? current->sceneWorld : nullptr;
        co_await switchTo(SceneWorldProjectionMode::current, projection, stillCurrent);
    };
    // The adapter gets a bare workspace pointer, so the workspace must outlive its use: _workspace
    // holds it, and disposeDurable() keeps a reference until the adapter is disposed.
    _adapter = std::make_shared<DurableAuthoringRuntimeAdapter>(workspace.get(), std::move(callbacks));

    const auto listener = [this, alive] {
        if (!alive.expired()) {
            changed();
        }
    };
    // The shell's context object is the receiver, so Qt drops these connections when it is
    // destroyed. They are also stored, because this binding can end earlier.
    _adapterListener = QObject::connect(_adapter.get(), &DurableAuthoringRuntimeAdapter::changed, &_shell._context, listener);
    _workspaceListener = QObject::connect(workspace.get(), &AuthoringWorkspace::changed, &_shell._context, listener);
    _controllerListener = QObject::connect(&workspace->controller(), &AuthoringContinuityController::changed,
                                           &_shell._context, listener);
    // Comes after the listeners are connected, so that changes it causes are noticed.
    workspace->controller().attachRuntime(_adapter, projection.planRevision(), model->sceneVersion);
    if (b->recoverPendingPrompt) {
        async::spawn(b->recoverPendingPrompt());
    }
    changed();
}

// Takes the binding apart but leaves _session and the restore count to disposePreview(), which
// also tells the outside.
void IslandSceneWorldAuthoring::disposeDurable()
{
    // Makes an update that is already scheduled return without effect. If a newer update raises
    // the flag again, the old one still stops at its adapter comparison.
    _uiPending = false;
    _shownView.reset();
    _expiryTimer.cancel();
    QObject::disconnect(_adapterListener);
    QObject::disconnect(_workspaceListener);
    QObject::disconnect(_controllerListener);
    // The members are emptied before the calls below. Callbacks made during detachRuntime() or
    // dispose() then find no bound adapter, so no transition can start on the one that is leaving.
    const std::shared_ptr<DurableAuthoringRuntimeAdapter> adapter = std::exchange(_adapter, nullptr);
    const std::shared_ptr<AuthoringWorkspace> workspace = std::exchange(_workspace, nullptr);
    if (adapter) {
        if (workspace) {
            workspace->controller().detachRuntime(adapter);
        }
        adapter->dispose();
    }
    _capture.reset();
}

// Drops the binding without restoring the surface first. The listeners are told only if an adapter
// existed, so calling this with nothing bound is silent.
void IslandSceneWorldAuthoring::disposePreview()
{
    _restoreFailures = 0;
    const bool had = _adapter != nullptr;
    disposeDurable();
    _session.reset();
    if (had && _shell._config.onSceneWorldPreviewActiveChanged) {
        _shell._config.onSceneWorldPreviewActiveChanged(&_shell, false);
    }
    if (had && _onChanged) {
        _onChanged();
    }
}

void IslandSceneWorldAuthoring::dispose()
{
    if (_disposed) {
        return;
    }
    disposePreview();
    _disposed = true;
    _entry.dispose();
}

// ---- projection switches ---------------------------------------------------------------------

QCoro::Task<void> IslandSceneWorldAuthoring::switchTo(SceneWorldProjectionMode mode,
                                                      std::shared_ptr<const SceneWorldProjection> projection,
                                                      std::function<bool()> stillCurrent)
{
    // Checks ownership, takes a new generation, sends the command and looks at the answer.
    // Ownership includes the adapter's identity, so a switch begun by an adapter that was since
    // replaced has no further effect.
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<DurableAuthoringRuntimeAdapter> adapter = _adapter;
    const auto owned = [this, alive, adapter] {
        return !alive.expired() && adapter && _adapter == adapter && adapter->surfaceCurrent();
    };
    const std::shared_ptr<SceneWorldNativeSession> session = controller();
    if (!projection || !session || !owned() || !stillCurrent()) {
        co_return;
    }
    // Passing the stored value plus one raises it by exactly one, for example from 5 to 6, so the
    // session can tell this request from an earlier one.
    const std::int64_t generation = nextTransitionGeneration(_transitionGeneration + 1);
    const IslandSceneViewModelPtr published = _shell.sceneModel();
    if (!published || !published->sceneWorld) {
        co_return;
    }
    const SceneWorldProjectionTransitionFence transition = fence(*published->sceneWorld, generation);
    const SceneWorldJsonPtr document = projection->toRendererJson(true);
    const SceneWorldProjectionSwapReceipt receipt = co_await session->switchProjection(transition, mode, document);
    // Failure to converge is raised only while the request still matters. A stale request ends
    // quietly, since its caller's surface or adapter is no longer the current one.
    if (owned() && stillCurrent() && !receipt.converged()) {
        throw StateError("Scene projection did not converge.");
    }
}

// Sends the cancellation with a generation of its own, newer than that of the transition it ends.
// As in switchTo(), a refusal is an error only if the adapter still owns the surface after the
// wait.
QCoro::Task<void> IslandSceneWorldAuthoring::cancelTransition()
{
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<DurableAuthoringRuntimeAdapter> adapter = _adapter;
    const auto owned = [this, alive, adapter] {
        return !alive.expired() && adapter && _adapter == adapter && adapter->surfaceCurrent();
    };
    const std::shared_ptr<SceneWorldNativeSession> session = controller();
    const IslandSceneViewModelPtr published = _shell.sceneModel();
    if (!session || !owned() || !published || !published->sceneWorld) {
        co_return;
    }
    const SceneWorldProjectionTransitionFence transition =
        fence(*published->sceneWorld, nextTransitionGeneration(_transitionGeneration + 1));
    const SceneWorldCommandReceipt receipt = co_await session->cancelProjectionTransition(transition);
    if (owned() && !receipt.accepted()) {
        throw StateError("Scene transition cancellation did not converge.");
    }
}

// ---- changes ---------------------------------------------------------------------------------

bool IslandSceneWorldAuthoring::anyVisiblePending() const
{
    if (!_workspace) {
        return false;
    }
    const QList<AuthoringSummary> visible = _workspace->controller().visibleSummaries();
    return std::any_of(visible.begin(), visible.end(), [](const AuthoringSummary &summary) {
        return summary.decision == AuthoringDecision::pending || summary.isActive();
    });
}

// The meeting point for all signals of the binding. It first retires a binding whose admission has
// lapsed, then drops an outdated candidate, sets the next expiry timer and schedules the UI
// update.
void IslandSceneWorldAuthoring::changed()
{
    if (_disposed || _shell._disposed) {
        return;
    }
    if (_adapter && _workspace) {
        // An admission that no longer matches (the workspace moved on to another actor or island)
        // retires the preview.
        if (!_adapter->admissionCurrent() && !_adapter->isRetired()) {
            // The new number makes a restoreThenDispose() that is still waiting give up when it
            // resumes. The isRetired() test above keeps later changes from starting this again.
            ++_previewGeneration;
            async::spawn(restoreThenDispose(_previewGeneration));
            return;
        }
        _adapter->revalidatePendingProjection();
        const AuthoringContinuityController &controller = _workspace->controller();
        // Copied, because clearCandidate() below may change the adapter's own detail.
        if (const std::optional<AuthoringDetail> shown = _adapter->shownDetail()) {
            bool clear = !_workspace->isOpen();
            if (!clear) {
                const std::optional<AuthoringSummary> summary = controller.summaryFor(shown->summary.jobId);
                const AuthoringApplyState apply = controller.applyState();
                // The candidate goes when its job has vanished, has another revision, can no
                // longer be previewed at server time, or has already been applied. A detail shown
                // at revision 3 is dropped once the summary says 4.
                clear = !summary || summary->revision != shown->summary.revision ||
                        !summary->canPreviewAt(controller.serverNow()) ||
                        (apply.jobId == shown->summary.jobId && (apply.status == AuthoringApplyStatus::confirmed ||
                                                                 apply.status == AuthoringApplyStatus::appliedElsewhere));
            }
            if (clear) {
                _adapter->clearCandidate();
            }
        }
        // Every change sets the timer afresh from the expiries now visible, measured by the
        // server's clock. When it fires, changed() runs again and canPreviewAt() then rejects a
        // candidate that has run out.
        _expiryTimer.cancel();
        if (_workspace->isOpen() && _shell._deps.scheduler) {
            QList<AuthoringInstant> expiries;
            for (const AuthoringSummary &summary : controller.visibleSummaries()) {
                if (summary.candidateExpiresAt) {
                    expiries.append(*summary.candidateExpiresAt);
                }
            }
            const std::weak_ptr<bool> alive = _alive;
            std::optional<async::ScopedTimer> timer =
                scheduleDurableAuthoringExpiry(*_shell._deps.scheduler, expiries, controller.serverNow(), [this, alive] {
                    if (!alive.expired()) {
                        changed();
                    }
                });
            if (timer) {
                _expiryTimer = std::move(*timer);
            }
        }
    }
    scheduleUiUpdate();
}

// Gathers changes: while one update is pending further calls return, so several signals within a
// frame lead to one comparison and at most one notification.
void IslandSceneWorldAuthoring::scheduleUiUpdate()
{
    if (_uiPending) {
        return;
    }
    _uiPending = true;
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<DurableAuthoringRuntimeAdapter> adapter = _adapter;
    const auto update = [this, alive, adapter] {
        if (alive.expired() || !_uiPending) {
            return;
        }
        // Cleared before the early returns below; otherwise a dropped update would block all later
        // ones.
        _uiPending = false;
        if (_disposed || _shell._disposed || adapter != _adapter) {
            return;
        }
        const std::shared_ptr<SceneWorldNativeSession> session = controller();
        // A failed restore with transition resources still held cannot be mended by another try,
        // so the world is reported as failed instead of offering a retry.
        if (_adapter && _adapter->restoreFailed() && session && session->transitionResourcesRetained() &&
            _adapter->surfaceCurrent()) {
            _shell._handleSceneWorldFailure(_shell._worldGeneration, QString::fromLatin1(unreleasedCode));
            return;
        }
        const SceneWorldAuthoringView now = view();
        // Listeners hear only of a view that differs from the last one shown.
        if (_shownView && *_shownView == now) {
            return;
        }
        _shownView = now;
        if (_shell._config.onSceneWorldPreviewActiveChanged) {
            _shell._config.onSceneWorldPreviewActiveChanged(&_shell, _workspace && _workspace->isOpen());
        }
        if (_onChanged) {
            _onChanged();
        }
        syncEntry();
    };
    // With both a host and a scheduler the update is queued twice. Whichever comes first clears
    // _uiPending and the other returns, so the update also runs if no frame comes.
    if (_shell._deps.host) {
        _shell._deps.host->addPostFrameCallback(update);
        _shell._deps.host->scheduleFrame();
    }
    if (_shell._deps.scheduler) {
        _shell._deps.scheduler->after(&_shell._context, IslandSceneWorldPublication::frameStandIn, update);
    }
}

// ---- what the scene shows --------------------------------------------------------------------

bool IslandSceneWorldAuthoring::canSaveDraft() const
{
    // A draft can be saved despite a verdict of `revise`, provided no hard gate failed. It must be
    // on show with a candidate and a preview token, and the user needs the permission for its
    // mode.
    if (!_adapter || !_workspace) {
        return false;
    }
    const std::optional<AuthoringDetail> &shown = _adapter->shownDetail();
    if (!shown || !shown->candidate || !shown->previewToken ||
        shown->summary.executionStatus != AuthoringExecutionStatus::draft) {
        return false;
    }
    if (!shown->diagnostics || !shown->diagnostics->quality ||
        shown->diagnostics->quality->decision != AuthoringQualityDecision::revise ||
        !shown->diagnostics->quality->hardGateFailures.isEmpty()) {
        return false;
    }
    const std::optional<AuthoringAvailability> &availability = _workspace->controller().availability();
    if (!availability) {
        return false;
    }
    // A whole-island draft needs wholeIslandAllowed, any other mode localAllowed; one permission
    // does not stand in for the other.
    return shown->summary.mode == AuthoringMode::wholeIsland ? availability->wholeIslandAllowed
                                                             : availability->localAllowed;
}

// Gives a text only for a shown draft that cannot be saved. If the permission is there, the text
// says that the data cannot be checked and asks for a new preview; otherwise it names the missing
// permission.
std::optional<QString> IslandSceneWorldAuthoring::saveBlockedMessage() const
{
    if (!_adapter || !_workspace) {
        return std::nullopt;
    }
    const std::optional<AuthoringDetail> &shown = _adapter->shownDetail();
    if (!shown || shown->summary.executionStatus != AuthoringExecutionStatus::draft || canSaveDraft()) {
        return std::nullopt;
    }
    const std::optional<AuthoringAvailability> &availability = _workspace->controller().availability();
    const bool permitted = availability && (shown->summary.mode == AuthoringMode::wholeIsland
                                                ? availability->wholeIslandAllowed
                                                : availability->localAllowed);
    return permitted ? QStringLiteral("暂时无法核验方案数据，请重新预览；画面建议不会单独阻止保存。")
                     : QStringLiteral("你目前没有保存这个方案的权限。");
}

SceneWorldAuthoringView IslandSceneWorldAuthoring::view() const
{
    using Kind = SceneWorldAuthoringView::Kind;
    SceneWorldAuthoringView view;
    // The address is part of the view, so a new adapter in an otherwise identical state can be
    // told from the old one when scheduleUiUpdate() compares.
    view.adapter = reinterpret_cast<quintptr>(_adapter.get());
    // The order of these tests is the order of precedence: a retiring preview is shown as such
    // even if the capability has been lost too.
    if (_adapter && _adapter->isRetired()) {
        view.kind = _adapter->restoreFailed() ? Kind::restoreRetry : Kind::restoring;
        return view;
    }
    // A retry is offered only when the capability is the missing piece: the bindings are complete,
    // the world is mounted and input is not suspended.
    if (!nativeAuthoringReady() && bindingsComplete() && _shell._sceneWorldMounted &&
        !_shell._worldPublication->inputSuspended()) {
        view.kind = Kind::capabilityRetry;
        return view;
    }
    if (!canUsePreview() || !previewOpen() || !_adapter || !_workspace) {
        return view;
    }
    view.restoreFailed = _adapter->restoreFailed();
    if (_workspace->isOpen()) {
        view.kind = Kind::panel;
        const IslandSceneViewModelPtr model = _shell.sceneModel();
        if (model && model->sceneWorld) {
            view.facts.regionIds = model->sceneWorld->regionIds();
        }
        if (const std::optional<AuthoringDetail> &shown = _adapter->shownDetail()) {
            view.facts.previewJobId = shown->summary.jobId;
            view.facts.previewing = true;
        }
        view.facts.canSaveDraft = canSaveDraft();
        view.facts.saveBlockedMessage = saveBlockedMessage();
        const AuthoringContinuityController &controller = _workspace->controller();
        const std::optional<QString> &applied = controller.applyState().versionId;
        const std::optional<AuthoringAvailability> &availability = controller.availability();
        const SceneWorldLlmPreviewBindings *b = bindings();
        // Keeping a version is offered once something has been applied that was not the last one
        // saved here. With whole-island permission the label offers to save it, with local
        // permission only to request it.
        if (b && b->savedVersions && applied && applied != _lastSavedVersionId && availability &&
            (availability->wholeIslandAllowed || availability->localAllowed)) {
            view.saveVersionLabel = availability->wholeIslandAllowed ? QStringLiteral("收藏这个版本")
                                                                     : QStringLiteral("申请收藏这个版本");
            view.saveVersionId = applied;
            view.saveVersionAvailable = !_savingVersion;
        }
        // The timer doubles as the notice's state: the text shows for as long as the timer is
        // active.
        if (_saveFailure.isActive()) {
            view.saveVersionNotice = QString::fromUtf8(saveVersionFailedText);
        }
        view.savedVersionsAvailable = savedVersions().has_value();
        return view;
    }
    view.kind = Kind::open;
    view.openLabel = anyVisiblePending() ? QStringLiteral("AI 岛屿构想 · 有已保存任务") : QStringLiteral("AI 岛屿构想");
    return view;
}

// ---- actions ---------------------------------------------------------------------------------

void IslandSceneWorldAuthoring::openPreview()
{
    if (!canUsePreview()) {
        return;
    }
    _shell.setSelectedObject(std::nullopt); // the normal interaction's selection goes
    async::spawn(openDurable());
}

QCoro::Task<void> IslandSceneWorldAuthoring::openDurable()
{
    // Tested again, since this task can be started apart from openPreview().
    if (!_adapter || !_workspace || !canUsePreview()) {
        co_return;
    }
    const std::shared_ptr<AuthoringWorkspace> workspace = _workspace;
    // Opening may emit a change that runs changed() and retires the binding, so the model and
    // _adapter are read afresh afterwards. The local reference keeps the workspace alive
    // meanwhile.
    workspace->open();
    const IslandSceneViewModelPtr model = _shell.sceneModel();
    if (model && model->sceneWorld && _adapter) {
        workspace->controller().attachRuntime(_adapter, model->sceneWorld->planRevision(), model->sceneVersion);
    }
    const std::shared_ptr<AuthoringContinuityController> controller = workspace->controllerPointer();
    async::spawn(controller->recover());
    changed();
}

// Applies exactly what is on show: the job id and preview token come from the shown detail.
// Accepting visual warnings also requires canSaveDraft(), and the controller's server time decides
// whether saving is still possible.
QCoro::Task<void> IslandSceneWorldAuthoring::apply(bool acceptVisualWarnings)
{
    if (!_adapter || !_workspace || !_workspace->isOpen()) {
        co_return;
    }
    const std::optional<AuthoringDetail> shown = _adapter->shownDetail();
    if (!shown || !shown->previewToken || (acceptVisualWarnings && !canSaveDraft())) {
        co_return;
    }
    // A shared reference, so that the controller lives until the wait below is over even if the
    // binding is dropped.
    const std::shared_ptr<AuthoringContinuityController> controller = _workspace->controllerPointer();
    if (!shown->summary.canSaveAt(controller->serverNow(), acceptVisualWarnings)) {
        co_return;
    }
    co_await controller->applyExplicit(acceptVisualWarnings, shown->summary.jobId, *shown->previewToken);
}

QCoro::Task<void> IslandSceneWorldAuthoring::closeAuthoring()
{
    const SceneWorldLlmPreviewBindings *b = bindings();
    if (!b || !b->closeAuthoring) {
        co_return;
    }
    // Copied before the call, because closing can lead to a new configuration that frees the
    // bindings while the task is waiting.
    const std::function<QCoro::Task<void>()> close = b->closeAuthoring;
    co_await close();
}

QCoro::Task<void> IslandSceneWorldAuthoring::showCurrent()
{
    if (!_workspace) {
        co_return;
    }
    const std::shared_ptr<AuthoringContinuityController> controller = _workspace->controllerPointer();
    co_await controller->selectCurrentExplicit();
}

namespace {

// Saved directly with whole-island authoring, asked for otherwise.
QCoro::Task<void> keepVersion(std::shared_ptr<IslandSceneSavedVersionsRepository> repository, bool whole,
                              QString islandId, QString versionId)
{
    if (whole) {
        const QString title = QString::fromUtf8(IslandSceneWorldAuthoring::appliedVersionTitle);
        (void)co_await repository->saveVersion(islandId, versionId, title);
    } else {
        (void)co_await repository->requestSavedVersion(islandId, versionId);
    }
}

} // namespace

// Keeps the version that was just applied. One save runs at a time, and the id must still be the
// controller's applied version, so a button from an outdated view does nothing.
QCoro::Task<void> IslandSceneWorldAuthoring::saveAppliedVersion(QString versionId)
{
    const SceneWorldLlmPreviewBindings *b = bindings();
    const IslandSceneViewModelPtr model = _shell.sceneModel();
    if (!b || !b->savedVersions || !_adapter || !_workspace || !model || _savingVersion) {
        co_return;
    }
    const AuthoringContinuityController &controller = _workspace->controller();
    const std::optional<AuthoringAvailability> availability = controller.availability();
    if (!availability || controller.applyState().versionId != versionId ||
        (!availability->wholeIslandAllowed && !availability->localAllowed)) {
        co_return;
    }
    // Everything needed after the wait is taken now: the bindings, the workspace and its actor can
    // all change before the save returns.
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<AuthoringWorkspace> workspace = _workspace;
    const std::optional<QString> actor = workspace->actorId();
    // Raised before changed(), so that the next view shows the button as unavailable. An earlier
    // failure notice is cancelled with it.
    _savingVersion = true;
    _saveFailure.cancel();
    changed();
    const bool whole = availability->wholeIslandAllowed;
    const std::shared_ptr<IslandSceneSavedVersionsRepository> repository = b->savedVersions;
    const QString islandId = model->islandId;
    auto keeping = async::attempt(keepVersion(repository, whole, islandId, versionId));
    const auto kept = co_await std::move(keeping);
    if (alive.expired() || _disposed) {
        co_return;
    }
    if (kept.succeeded()) {
        // The save itself has succeeded. It is remembered only if the same workspace and actor are
        // still bound; otherwise the id would hide the offer from someone else.
        if (!_shell._disposed && workspace->actorId() == actor && _workspace == workspace) {
            _lastSavedVersionId = versionId;
        }
    } else if (_shell._sceneWorldMounted && _shell._deps.scheduler) {
        // The failure notice stays for 4000 ms, after which changed() has the view computed again.
        _saveFailure = _shell._deps.scheduler->after(std::chrono::milliseconds(4000), [this, alive] {
            if (!alive.expired()) {
                changed();
            }
        });
    }
    _savingVersion = false;
    changed();
}

// Returns what a list of saved versions needs, or nothing if a piece is missing. mayManage is
// fixed at the time of the call, while the two version functions read the scene afresh each time.
std::optional<IslandSceneWorldAuthoring::SavedVersionsScope> IslandSceneWorldAuthoring::savedVersions() const
{
    const SceneWorldLlmPreviewBindings *b = bindings();
    const IslandSceneViewModelPtr model = _shell.sceneModel();
    if (!b || !b->savedVersions || !b->refreshScene || !_adapter || !_workspace || !model) {
        return std::nullopt;
    }
    const std::optional<AuthoringAvailability> &availability = _workspace->controller().availability();
    // The scope may be held longer than the shell, so it keeps a weak reference, and its functions
    // answer with none once the shell is gone.
    const std::weak_ptr<IslandSceneShellSession> shell = _shell.weak_from_this();
    SavedVersionsScope scope;
    scope.islandId = model->islandId;
    scope.mayManage = availability && availability->wholeIslandAllowed;
    scope.planRevision = [shell]() -> std::optional<std::int64_t> {
        const auto held = shell.lock();
        const IslandSceneViewModelPtr shown = held ? held->sceneModel() : nullptr;
        return shown && shown->sceneWorld ? std::optional<std::int64_t>(shown->sceneWorld->planRevision()) : std::nullopt;
    };
    scope.sceneVersion = [shell]() -> std::optional<std::int64_t> {
        const auto held = shell.lock();
        const IslandSceneViewModelPtr shown = held ? held->sceneModel() : nullptr;
        return shown ? std::optional<std::int64_t>(shown->sceneVersion) : std::nullopt;
    };
    scope.refreshScene = b->refreshScene;
    scope.repository = b->savedVersions;
    return scope;
}

// True means that no preview stands in the way: none was bound, or it has been dropped. It returns
// false if this object went away during the wait or a candidate or restore is still active.
QCoro::Task<bool> IslandSceneWorldAuthoring::closePublicationPreview()
{
    const std::weak_ptr<bool> alive = _alive;
    if (!_adapter || !_workspace) {
        co_return true;
    }
    const std::shared_ptr<AuthoringContinuityController> controller = _workspace->controllerPointer();
    co_await controller->selectCurrentExplicit();
    if (alive.expired()) {
        co_return false;
    }
    if (projectionPreviewActive()) {
        co_return false;
    }
    disposePreview();
    co_return true;
}

// Reuses the current generation, so that it does not displace a restore already under way.
void IslandSceneWorldAuthoring::restoreThenDisposeCurrent()
{
    async::spawn(restoreThenDispose(_previewGeneration));
}

// Asks the adapter to retire its preview and drops the binding only if that succeeded; then it
// binds anew if the preview is still allowed.
QCoro::Task<void> IslandSceneWorldAuthoring::restoreThenDispose(std::int64_t generation)
{
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<DurableAuthoringRuntimeAdapter> adapter = _adapter;
    if (!adapter) {
        co_return;
    }
    const bool restored = co_await adapter->retirePreview();
    // The adapter and the generation must both be unchanged. If this was started with generation 2
    // and another change made it 3, the newer call takes over.
    if (alive.expired() || _disposed || _shell._disposed || _adapter != adapter || generation != _previewGeneration) {
        co_return;
    }
    if (!restored) {
        // The surface has already moved to another scene, so there is nothing left here to restore
        // or to report.
        if (!adapter->surfaceCurrent()) {
            co_return;
        }
        const std::shared_ptr<SceneWorldNativeSession> session = controller();
        if (session && session->transitionResourcesRetained()) {
            _shell._handleSceneWorldFailure(_shell._worldGeneration, QString::fromLatin1(unreleasedCode));
            co_return;
        }
        // The first failure makes the count 1 and offers a retry; a second makes it 2 and reports
        // the world as failed. disposePreview() sets the count back to 0.
        if (++_restoreFailures >= 2) {
            _shell._handleSceneWorldFailure(_shell._worldGeneration, QString::fromLatin1(unreleasedCode));
            co_return;
        }
        changed(); // the retry is offered
        co_return;
    }
    disposePreview();
    if (canUsePreview()) {
        attach(controller());
    }
    changed();
}

void IslandSceneWorldAuthoring::syncPolling()
{
    // Matches the condition under which showProjection lets a candidate appear: leaving the route
    // or pausing the application withdraws it.
    if (_adapter && (!_shell._applicationResumed || !_shell._routeVisible)) {
        _adapter->clearCandidate();
    }
}

// Reacts in three strengths. Another user, island or content drops the binding at once; a new
// scene version alone is passed on to the controller; a change of mode or lost bindings retires
// the preview by way of a restore.
void IslandSceneWorldAuthoring::handleConfigurationUpdate(const IslandSceneShellConfig &previous)
{
    if (_disposed || _shell._worldPublication->inputSuspended()) {
        return;
    }
    const IslandSceneViewModelPtr published = _shell.sceneModel();
    const IslandSceneViewModelPtr &old = previous.viewModel;
    // A model without a scene world gives an empty hash, so gaining or losing the world counts as
    // changed content.
    const auto hashOf = [](const IslandSceneViewModelPtr &model) {
        return model && model->sceneWorld ? model->sceneWorld->contentHash() : QString();
    };
    if (previous.currentUserId != _shell._config.currentUserId || !old || !published ||
        old->islandId != published->islandId || hashOf(old) != hashOf(published)) {
        // A restore still waiting for the old scene sees the new number and leaves the next
        // binding alone.
        ++_previewGeneration;
        disposePreview();
    } else if (_adapter && old->sceneVersion != published->sceneVersion && published->sceneWorld && _workspace) {
        _workspace->controller().attachRuntime(_adapter, published->sceneWorld->planRevision(), published->sceneVersion);
    }
    const auto complete = [](const std::shared_ptr<const SceneWorldLlmPreviewBindings> &b) { return b && b->complete(); };
    const bool wasComplete = complete(previous.previewBindings);
    // Turning voice priority on retires the preview, turning it off does not; build mode does so
    // in both directions.
    const bool retire = (wasComplete && !bindingsComplete()) ||
                        (!previous.voicePriorityMode && _shell._config.voicePriorityMode) ||
                        previous.buildMode != _shell._config.buildMode;
    // After a disposal above _adapter is empty, so the other branch can bind the new scene within
    // this same call.
    if (retire && _adapter) {
        ++_previewGeneration;
        async::spawn(restoreThenDispose(_previewGeneration));
    } else if (!_adapter && bindingsComplete() && !_shell._config.voicePriorityMode && !_shell._config.buildMode &&
               controller()) {
        // The end of build mode (or of voice priority) binds the preview again.
        ++_previewGeneration;
        attach(controller());
    }
    syncEntry();
}

// Asks the session again what it supports and then tries to bind. The session must be the same one
// after the wait; attach() repeats its checks and does nothing if it is already bound.
QCoro::Task<void> IslandSceneWorldAuthoring::retryCapability()
{
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<SceneWorldNativeSession> session = controller();
    if (!session) {
        co_return;
    }
    co_await session->refreshAuthoringCapability();
    if (alive.expired() || _disposed || _shell._disposed || controller() != session) {
        co_return;
    }
    attach(session);
    changed();
}

// ---- the HUD entry ---------------------------------------------------------------------------

QString IslandSceneWorldAuthoring::entryOwner() const
{
    // A key for the HUD entry, made of the user, the island, the world's generation, the session,
    // the version of the bindings and the adapter. A change in one of them makes an entry created
    // for the old key invalid.
    const IslandSceneViewModelPtr model = _shell.sceneModel();
    const SceneWorldLlmPreviewBindings *b = bindings();
    return QStringList{_shell._config.currentUserId.value_or(QString()), model ? model->islandId : QString(),
                       QString::number(_shell._worldGeneration),
                       QString::number(reinterpret_cast<quintptr>(_shell._liveWorld.get())),
                       b && b->version ? sceneWorldLlmPreviewVersionText(*b->version) : QString(),
                       QString::number(reinterpret_cast<quintptr>(_adapter.get()))}
        .join(u'|');
}

void IslandSceneWorldAuthoring::openEntry()
{
    openPreview();
}

// Renews the HUD entry under the present key. Without an authoringEntry in the configuration there
// is nothing to renew.
void IslandSceneWorldAuthoring::syncEntry()
{
    if (_disposed || !_shell._config.authoringEntry) {
        return;
    }
    const QString owner = entryOwner();
    const std::weak_ptr<bool> alive = _alive;
    const std::shared_ptr<DurableAuthoringRuntimeAdapter> adapter = _adapter;
    // The first function tells later whether the entry still holds: it computes the key anew and
    // compares it with the captured one, and it requires a bound adapter, a visible and running
    // shell and a usable preview.
    _entry.update(
        [this, alive, owner, adapter] {
            return !alive.expired() && !_disposed && !_shell._disposed && entryOwner() == owner && _adapter == adapter &&
                   _adapter && _shell._routeVisible && _shell._applicationResumed && !_shell._config.framesSuspended &&
                   canUsePreview();
        },
        _shell._config.authoringEntry,
        [this, alive] {
            if (!alive.expired()) {
                openEntry();
            }
        },
        owner);
}
