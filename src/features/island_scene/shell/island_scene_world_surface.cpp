// The shell session's native scene world: which renderer is mounted, mounting and detaching the
// scene world under the render-surface lease, the page session the surface reports, the lease
// marked attached once the page showed first content, a failure turned into the unavailable panel
// with its code and retry, and page sessions released through the retirement queue.
//
// Every callback of a surface is bound to the fence generation it was built with; anything that
// carries another generation is ignored or retired.

#include "features/island_scene/shell/island_scene_shell_session.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_world_mount.h"
#include "features/island_scene/scene_world/host/scene_world_page_events.h"
#include "features/island_scene/shell/island_scene_world_authoring.h"
#include "features/island_scene/shell/island_scene_world_editing.h"
#include "features/island_scene/shell/island_scene_world_publication.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_retirement_queue.h"

using Receipt = IslandRenderReleaseReceipt;
using Lease = IslandRenderSurfaceLease;

namespace {

// x and y in [0, 1) name the cell floor(64 x), floor(64 y) of the terrain grid.
bool sceneWorldIsWalkablePoint(const SceneWorldProjection &projection, double x, double y)
{
    // Written as a negated conjunction so that a NaN coordinate, for which every comparison is
    // false, is refused as well. The size check keeps cellAt from reading a projection whose cell
    // list is not a full grid.
    if (!(x >= 0 && x < 1 && y >= 0 && y < 1) || projection.cells().size() != SceneWorldProjection::cellCount) {
        return false;
    }
    const int n = SceneWorldProjection::gridSize;
    // On the 64-cell axis x = 0.51 gives 32.64 and truncates to cell 32, and x = 0.999 gives
    // 63.936 and cell 63. The min holds the index at n - 1 as an upper bound.
    return projection.cellAt(std::min(n - 1, int(x * n)), std::min(n - 1, int(y * n))).isWalkable();
}

} // namespace

bool IslandSceneShellSession::_shouldMountSceneWorld() const
{
    const bool hasProjection = _config.viewModel && _config.viewModel->sceneWorld;
    return SceneWorldSurfacePolicy::select(hasProjection, _deps.sceneWorldPlatform) == SceneWorldSurfaceSelection::v1;
}

// Brings the mounted renderer in line with what the policy selects now. When they differ it
// releases and reactivates, then calls itself again after the switch, until the mounted flag and
// the policy agree.
void IslandSceneShellSession::_reconcileSceneWorldEligibility()
{
    // A standing failure code keeps the unavailable panel until retrySceneWorld clears it. A
    // running switch or a pending retained cleanup blocks a second start, since each carries on by
    // itself when it ends.
    if (_disposed || !_isCurrentIslandRoute() || _worldFailureCode || _worldEligibilityReconcile || _worldRetainedCleanup
        || _sceneWorldMounted == _shouldMountSceneWorld()) {
        return;
    }
    // With neither renderer mounted there is nothing to release, so asking for activation is
    // enough.
    if (!_gameMounted && !_sceneWorldMounted) {
        _requestRuntimeActivation();
        return;
    }
    std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
    // The lambda captures nothing and takes its state by value: parameters are copied into the
    // coroutine frame, whereas captures would be gone with the closure once this method returns.
    auto run = [](std::weak_ptr<IslandSceneShellSession> weak, async::SharedFuture<void> switching) -> QCoro::Task<void> {
        // The outcome is dropped on purpose: a failed switch must still clear the marker and lead
        // to a fresh comparison.
        const auto done = co_await async::attempt(switching);
        (void)done;
        auto s = weak.lock();
        if (!s) {
            co_return;
        }
        // Only this switch's own marker is cleared; one set by a later switch stays in force.
        if (s->_worldEligibilityReconcile && s->_worldEligibilityReconcile->sameAs(switching)) {
            s->_worldEligibilityReconcile.reset();
        }
        if (!s->_disposed && s->_isCurrentIslandRoute()) {
            s->_reconcileSceneWorldEligibility();
        }
    };
    const auto switching = async::SharedFuture<void>::fromTask(_releaseThenReactivate());
    // Stored before run starts. A QCoro task runs at once up to its first suspension, so with a
    // switch that is already finished run must find the marker here to clear it; set afterwards,
    // it would block every later reconcile.
    _worldEligibilityReconcile = switching;
    auto running = run(weak, switching);
    (void)running;
}

// Mounts under the given lease in three stages: refuse while the retirement queue is blocked,
// clear a parked game, then build a new identity and present it. The first two can end the call
// early; after a parked game is cleared, the whole method runs again.
void IslandSceneShellSession::_mountSceneWorld(const Lease &lease)
{
    // Set ahead of the early returns, because _detachSceneWorld answers nullopt for a lease that
    // is not the current one.
    _currentLease = lease;
    if (_retirement->blocked()) {
        _setSceneWorldUnavailable(QStringLiteral("SCENE_NATIVE_RELEASE_UNCONFIRMED"));
        return;
    }
    // A game parked by an earlier shell holds pictures of the surface: it goes first.
    if (!_coordinator->discardDetachedGame()) {
        const auto cleanup = async::SharedFuture<bool>::fromTask(_coordinator->finishDiscardDetachedGame());
        // Stored so that _detachSceneWorld can wait for the same cleanup if the lease is taken
        // back before the mount goes on.
        _worldRetainedCleanup = cleanup;
        auto continuing = _mountSceneWorldAfterRetainedRuntimeCleanup(lease, cleanup);
        (void)continuing;
        return;
    }
    // From here on callbacks built for an earlier mount carry a smaller number and fail the
    // generation checks.
    const std::int64_t generation = ++_worldGeneration;
    _worldFallbackCommitted = false;
    _worldReady = false;
    ++_worldOwnerRevision;
    // The version the page last accepted, when a failed mount kept one for this actor and island.
    IslandSceneViewModelPtr model = _worldPublication->sceneModel();
    if (!model || !model->sceneWorld) {
        model = _config.viewModel;
    }
    const SceneWorldProjection &projection = *model->sceneWorld;
    SceneWorldHostIdentity identity;
    identity.actorId = _config.currentUserId;
    identity.islandId = model->islandId;
    identity.sceneVersion = model->sceneVersion;
    identity.planRevision = projection.planRevision();
    identity.contentHash = projection.contentHash();
    if (projection.visualSurface()) {
        identity.surfaceContentHash = projection.visualSurface()->contentHash;
    }
    // Two mounts of the same scene version still get different identities, as the owner revision
    // and the generation both rise with each mount.
    identity.ownerRevision = _worldOwnerRevision;
    identity.surfaceGeneration = generation;
    _worldIdentity = identity;
    // The flag and the identity are in place before _present, since _presentSceneWorld does
    // nothing without both.
    _sceneWorldMounted = true;
    _worldPublication->initializeAccepted();
    _present();
    _syncHealthVisibility();
}

// Second half of a mount that had to wait for a parked game. Lease and future are taken by value
// because the caller's references do not outlive the suspension.
QCoro::Task<void> IslandSceneShellSession::_mountSceneWorldAfterRetainedRuntimeCleanup(Lease lease,
                                                                                      async::SharedFuture<bool> cleanup)
{
    // Keeps the session alive across the wait, so the members can be used after it without a weak
    // lock.
    auto self = shared_from_this();
    auto outcome = co_await async::attempt(cleanup);
    const bool clean = outcome.succeeded() && outcome.value();
    if (_worldRetainedCleanup && _worldRetainedCleanup->sameAs(cleanup)) {
        _worldRetainedCleanup.reset();
    }
    // A cleanup that threw and one that returned false are treated alike: the scene world is not
    // mounted over pictures that may still be held.
    if (!clean) {
        _enterStaticSurfaceFallback(QStringLiteral("scene_world_retained_runtime_dirty"));
        co_return;
    }
    // Everything the mount relied on may have changed during the wait: the route left, the app
    // paused, the lease replaced or the coordinator moved out of activating. In those cases the
    // mount is dropped silently.
    if (_disposed || !_isCurrentIslandRoute() || !_routeVisible || !_applicationResumed || !_leaseIsCurrent(lease)
        || _coordinator->phase() != IslandRenderSurfacePhase::activating) {
        co_return;
    }
    _mountSceneWorld(lease);
}

// Rebuilds the whole mount description from the present state and hands it to the host. Its
// callbacks hold the session weakly, so a page that outlives the shell does not keep it alive, and
// they carry the generation by value, so a later mount does not make them look current.
void IslandSceneShellSession::_presentSceneWorld()
{
    if (!_deps.host || !_sceneWorldMounted || !_worldIdentity) {
        return;
    }
    const std::int64_t generation = _worldGeneration;
    std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
    IslandSceneWorldMount mount;
    mount.generation = generation;
    mount.identity = *_worldIdentity;
    const IslandSceneViewModelPtr model = _worldPublication->sceneModel();
    mount.projection = model ? model->sceneWorld : nullptr;
    for (const IslandSceneVoiceRoom &room : model ? model->voiceRooms : QList<IslandSceneVoiceRoom>{}) {
        if (room.assetKey == QLatin1String("voice-room-screening")) {
            mount.screeningRoomIds.append(room.id);
        }
    }
    mount.presentation = _config.presentation;
    mount.active = _applicationResumed && _routeVisible;
    mount.reducedMotion = _deps.animationsDisabled;
    mount.onController = [weak, generation](const std::shared_ptr<SceneWorldNativeSession> &controller) {
        if (auto s = weak.lock()) {
            s->_handleSceneWorldController(generation, controller);
        }
    };
    mount.onReady = [weak, generation](const SceneWorldDiagnostics &diagnostics) {
        if (auto s = weak.lock()) {
            s->_handleSceneWorldReady(generation, diagnostics);
        }
    };
    mount.onFailure = [weak, generation](const QString &code) {
        if (auto s = weak.lock()) {
            s->_handleSceneWorldFailure(generation, code);
        }
    };
    mount.onEvent = [weak, generation](const SceneWorldSemanticEvent &event) {
        auto s = weak.lock();
        if (!s) {
            return;
        }
        if (event.kind == SceneWorldEventKind::context) {
            s->_handleSceneWorldContext(generation, event.phase);
        }
        // _worldEvents receives no generation, so stale events have to be stopped here. The test
        // comes after the context handling, which checks the generation itself; a context event is
        // passed on as well.
        if (!s->_disposed && s->_sceneWorldMounted && generation == s->_worldGeneration && s->_worldEvents) {
            s->_worldEvents(event);
        }
    };
    _deps.host->showSceneWorld(mount);
}

// Takes the page session a surface reports. One of the current generation becomes the live
// session; a late one, or one arriving after this generation failed, is retired so that its page
// is not left running.
void IslandSceneShellSession::_handleSceneWorldController(std::int64_t generation,
                                                          const std::shared_ptr<SceneWorldNativeSession> &controller)
{
    if (_sceneWorldMounted && !_worldFallbackCommitted && generation == _worldGeneration) {
        _liveWorld = controller;
        return;
    }
    // A session of a generation no longer shown: released through the queue.
    std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
    // The queue is passed as a shared pointer, so the release can finish even when the shell
    // session is already gone.
    auto retire = [](std::weak_ptr<IslandSceneShellSession> weak, std::shared_ptr<SceneWorldRetirementQueue> queue,
                     std::shared_ptr<SceneWorldNativeSession> controller) -> QCoro::Task<void> {
        const SceneWorldHostIdentity identity = controller->identity();
        auto retiring = queue->retire(controller, identity);
        const bool released = co_await std::move(retiring);
        auto s = weak.lock();
        // An unconfirmed release reaches the panel only while this session still shows the island;
        // otherwise there is nobody to tell.
        if (!released && s && !s->_disposed && s->_isCurrentIslandRoute()) {
            s->_setSceneWorldUnavailable(QStringLiteral("SCENE_NATIVE_RELEASE_UNCONFIRMED"));
        }
    };
    auto retiring = retire(weak, _retirement, controller);
    (void)retiring;
}

// Accepts a ready report only if it answers the load of the mounted identity, for the version
// still accepted, under a lease that is still current. Anything else returns without touching the
// state, so a later valid report can still succeed.
void IslandSceneShellSession::_handleSceneWorldReady(std::int64_t generation, const SceneWorldDiagnostics &diagnostics)
{
    if (!_isCurrentIslandRoute() || !_worldIdentity || !diagnostics.loadRequest
        || diagnostics.loadRequest->operation != SceneWorldHostOperation::load
        || !diagnostics.loadRequest->identity.matches(*_worldIdentity)) {
        return;
    }
    const IslandSceneViewModelPtr model = _worldPublication->sceneModel();
    if (_worldIdentity->actorId != _config.currentUserId || !model || _worldIdentity->sceneVersion != model->sceneVersion) {
        return;
    }
    if (!_sceneWorldMounted || _worldFallbackCommitted || generation != _worldGeneration || !_currentLease
        || !_leaseIsCurrent(*_currentLease)) {
        return;
    }
    // First content means a drawn frame, not just a loaded page: a report with renderCount 0, or
    // with assets or context not yet ready, is passed over.
    if (diagnostics.surfaceGeneration != generation || diagnostics.renderCount < 1
        || diagnostics.assetReadiness != QLatin1String("ready") || diagnostics.contextState != QLatin1String("ready")) {
        return;
    }
    _coordinator->markAttached(*_currentLease);
    _worldReady = true;
    _reportInitialSceneLoad();
    _worldPublication->hostReady();
    // The page read its authoring capability while it attached: authoring may bind to it now.
    if (_liveWorld) {
        _worldAuthoring->handleController(_liveWorld);
    }
    _syncVoiceWarmthClock();
}

void IslandSceneShellSession::_handleSceneWorldFailure(std::int64_t generation, const QString &code)
{
    if (!_isCurrentIslandRoute() || !_worldIdentity || _worldIdentity->actorId != _config.currentUserId || !_config.viewModel
        || _worldIdentity->islandId != _config.viewModel->islandId) {
        return;
    }
    // Each generation fails at most once.
    if (!_sceneWorldMounted || _worldFallbackCommitted || generation != _worldGeneration) {
        return;
    }
    // Set before the panel is raised. It turns away later ready, failure and context callbacks of
    // this generation, and sends a controller that arrives late to the retirement queue.
    _worldFallbackCommitted = true;
    // Another failure may come while the restore timer runs; the timer must not outlast the
    // picture it was waiting for.
    _worldContextTimer.cancel();
    _worldContextLost = false;
    // Also where the web engine cannot start: the panel says what to install and offers the
    // web app; the failure alone does not switch the island to the game.
    _setSceneWorldUnavailable(code);
}

void IslandSceneShellSession::_handleSceneWorldContext(std::int64_t generation, const QString &state)
{
    if (!_isCurrentIslandRoute() || !_sceneWorldMounted || _worldFallbackCommitted || generation != _worldGeneration) {
        return;
    }
    // Each context change starts afresh: a second loss restarts the full wait, and a restore
    // leaves no timer behind.
    _worldContextTimer.cancel();
    _worldContextLost = state == QLatin1String("lost");
    // Taps begun on the picture before the change are void; what was being built on a lost
    // picture is not written.
    if (_deps.host) {
        // A loss resets construction and taps; any other state, such as a restore, resets only the
        // taps and leaves construction alone.
        _deps.host->resetSceneWorldInput({.construction = _worldContextLost, .taps = true});
    }
    if (_worldContextLost) {
        std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
        // The timer reports through the ordinary failure path with the generation it was started
        // for, so after a remount it has no effect.
        _worldContextTimer = _deps.scheduler->after(contextRestoreTimeout, [weak, generation] {
            if (auto s = weak.lock()) {
                s->_handleSceneWorldFailure(generation, QStringLiteral("CONTEXT_RESTORE_TIMEOUT"));
            }
        });
    }
    _present();
}

void IslandSceneShellSession::_setSceneWorldUnavailable(const QString &code)
{
    _worldFailureCode = code;
    // The release is kept as a shared future because retrySceneWorld waits for it and later uses
    // it to tell whether the failure it began with is still the current one.
    _worldReleaseRequest = async::SharedFuture<std::optional<Receipt>>::fromTask(_requestRuntimeRelease(false));
    _present();
    // The panel takes the scene's place: what covers the island until its scene shows (the
    // entry's cover) goes, also when the scene world failed before its first content, so that
    // the panel and its retry can be reached.
    _reportInitialSceneLoad();
}

// Leaves the panel only when the failed scene's release is acceptable, nothing newer has happened
// during the waits and the retirement queue is not blocked. Otherwise it returns with the failure
// code still set, and the user can try again.
QCoro::Task<void> IslandSceneShellSession::retrySceneWorld()
{
    auto self = shared_from_this();
    const std::int64_t generation = _worldGeneration;
    std::optional<async::SharedFuture<std::optional<Receipt>>> request = _worldReleaseRequest;
    // No receipt counts as acceptable, since nothing was there to release. A release that throws
    // is therefore turned into a failed receipt below, so that it is not taken for that case.
    const auto acceptable = [](const std::optional<Receipt> &receipt) { return !receipt || receipt->isAcceptable(); };
    std::optional<Receipt> receipt;
    if (request) {
        auto outcome = co_await async::attempt(*request);
        receipt = outcome.succeeded() ? outcome.value() : std::optional<Receipt>(Receipt::failed(Lease{}));
    }
    if (_disposed || !_isCurrentIslandRoute()) {
        co_return;
    }
    const bool sameRequest = (!request && !_worldReleaseRequest)
                             || (request && _worldReleaseRequest && request->sameAs(*_worldReleaseRequest));
    // One further release is tried, and only if the request is still the same and something is
    // left to release: a retiring session or a blocked queue.
    if (sameRequest && !acceptable(receipt) && (_retiringWorld || _retirement->blocked())) {
        const auto again = async::SharedFuture<std::optional<Receipt>>::fromTask(_requestRuntimeRelease(false));
        // The new future replaces the stored one in both places, so the comparison below sees the
        // same request unless another failure has stored its own meanwhile.
        _worldReleaseRequest = again;
        request = again;
        auto outcome = co_await async::attempt(again);
        receipt = outcome.succeeded() ? outcome.value() : std::optional<Receipt>(Receipt::failed(Lease{}));
        if (_disposed || !_isCurrentIslandRoute()) {
            co_return;
        }
    }
    const bool current = generation == _worldGeneration
                         && ((!request && !_worldReleaseRequest)
                             || (request && _worldReleaseRequest && request->sameAs(*_worldReleaseRequest)));
    if (!current || !acceptable(receipt) || _retirement->blocked()) {
        co_return; // the panel stays
    }
    // Cleared before activation is asked for: a remaining failure code would make
    // _reconcileSceneWorldEligibility return early.
    _worldReleaseRequest.reset();
    _worldFailureCode.reset();
    _worldFallbackCommitted = false;
    _present();
    _requestRuntimeActivation();
}

// Releases what the scene world holds under this lease. It answers nullopt if the lease is not the
// current one or nothing is held, and otherwise a receipt. An unconfirmed release keeps the
// retiring session, its identity and the lease, so that a later call can try again.
QCoro::Task<std::optional<Receipt>> IslandSceneShellSession::_detachSceneWorld(Lease lease)
{
    auto self = shared_from_this();
    if (!_currentLease || !(*_currentLease == lease)
        || !(_sceneWorldMounted || _worldRetainedCleanup || _retiringWorld || _retirement->blocked())) {
        co_return std::nullopt;
    }
    // The mount was still waiting for the parked game, so there is no page to dispose of. The
    // receipt reports that cleanup and the pictures the coordinator still counts.
    if (_worldRetainedCleanup) {
        const async::SharedFuture<bool> cleanup = *_worldRetainedCleanup;
        auto outcome = co_await async::attempt(cleanup);
        const bool clean = outcome.succeeded() && outcome.value();
        if (_worldRetainedCleanup && _worldRetainedCleanup->sameAs(cleanup)) {
            _worldRetainedCleanup.reset();
        }
        if (_currentLease && *_currentLease == lease) {
            _currentLease.reset();
        }
        co_return Receipt{lease, clean, clean, _coordinator->currentPictureCount(),
                          _coordinator->currentApproximatePictureBytes(), false};
    }
    std::shared_ptr<SceneWorldSurfaceController> session = _liveWorld;
    // On a repeated attempt the live session is already cleared, so the session and the identity
    // both come from what the first attempt kept.
    std::optional<SceneWorldHostIdentity> identity = _retiringIdentity ? _retiringIdentity : _worldIdentity;
    if (!session) {
        session = _retiringWorld;
    }
    _retiringWorld = session;
    _retiringIdentity = identity;
    _worldEditing->clear(true);
    _worldAuthoring->disposePreview();
    const bool wasMounted = _sceneWorldMounted;
    _worldContextTimer.cancel();
    _worldContextLost = false;
    // The state is cleared before the first wait, so a callback that arrives while the page is
    // being disposed of finds the scene world unmounted.
    _liveWorld.reset();
    _sceneWorldMounted = false;
    _worldReady = false;
    _worldPublication->retire();
    // A repeated attempt finds the scene unmounted already and leaves the generation as it is.
    if (wasMounted) {
        // Every late callback of the old page now carries a stale generation.
        ++_worldGeneration;
    }
    if (!_disposed) {
        _present();
    }
    _syncHealthVisibility();
    // Stands in when there is no session: it carries no request, and the check below asks for one
    // only if a session was disposed of.
    SceneWorldDisposeReceipt receipt{std::nullopt, true, true};
    if (session) {
        auto disposing = session->disposeSurface();
        receipt = co_await std::move(disposing);
    }
    auto reconciling = _retirement->reconcile();
    const bool reconciled = co_await std::move(reconciling);
    // The queue must be reconciled too, and a session's receipt must name a release of the very
    // identity being retired. A receipt for another operation or owner leaves the detach
    // unconfirmed.
    const bool confirmed = reconciled && receipt.confirmed()
                           && (!session
                               || (receipt.request && receipt.request->operation == SceneWorldHostOperation::release
                                   && identity && receipt.request->identity.matches(*identity)));
    if (!confirmed) {
        co_return Receipt{lease, false, false, 0, 0, false};
    }
    if (_deps.host) {
        async::SharedPromise<void> frameEnded;
        // Registered before the frame is scheduled so that this frame cannot be missed. The
        // callback owns a copy of the promise, which keeps it valid even if the frame comes after
        // the wait has timed out.
        _deps.host->addPostFrameCallback([frameEnded]() mutable { frameEnded.resolve(); });
        _deps.host->scheduleFrame();
        auto waited = co_await async::attempt(async::withTimeout(*_deps.scheduler, frameEnded.future(), detachWait));
        // With no frame inside detachWait the receipt is a failed one, and the retiring session
        // stays recorded for the next attempt.
        if (waited.failed()) {
            co_return Receipt{lease, false, false, 0, 0, false};
        }
    }
    _retiringWorld.reset();
    _retiringIdentity.reset();
    // Compared again because the current lease may have been replaced during the waits; a newer
    // one must not be cleared.
    if (_currentLease && *_currentLease == lease) {
        _currentLease.reset();
    }
    co_return Receipt{lease, true, true, 0, 0, false};
}

// A ground move in the scene world: a walkable cell of the projection (points in [0, 1) of the
// 64 x 64 grid), outside build mode and while no publication holds input back; the shell's
// movement gateway then carries it.
bool IslandSceneShellSession::_requestSceneWorldGroundMove(IslandSceneGridPoint point, IslandSceneMovementCause cause)
{
    // The version the page shows: the publication's scene model.
    const IslandSceneViewModelPtr model = sceneModel();
    const SceneWorldProjection *projection = model ? model->sceneWorld.get() : nullptr;
    if (!projection || _config.buildMode || sceneWorldPublicationInputSuspended()
        || !sceneWorldIsWalkablePoint(*projection, point.x, point.y)) {
        return false;
    }
    _dispatchGroundMove(point, cause);
    // True means the move was handed on, not that it was carried out; a refusal above returns
    // false and dispatches nothing.
    return true;
}
