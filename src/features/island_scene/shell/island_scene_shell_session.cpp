// The shell session's creation, lifecycle, visibility, configuration updates and disposal; the
// surface and the model binding are in their own part files.

#include "features/island_scene/shell/island_scene_shell_session.h"

#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_retirement_queue.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "core/monitoring/island_runtime_health_controller.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene_model/render/island_scene_voice_warmth_clock.h"
#include "features/island_scene/shell/island_scene_frame_scheduler.h"
#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_world_authoring.h"
#include "features/island_scene/shell/island_scene_world_editing.h"
#include "features/island_scene/shell/island_scene_world_publication.h"

using Receipt = IslandRenderReleaseReceipt;
using Lease = IslandRenderSurfaceLease;


// Creation takes two steps because _initialize calls weak_from_this(), which stays empty until a
// shared_ptr owns the object. Run from the constructor, it would give the warmth clock and the
// gateway a reference that never locks, and their callbacks would do nothing.
std::shared_ptr<IslandSceneShellSession> IslandSceneShellSession::create(IslandSceneShellConfig config,
                                                                         Dependencies dependencies)
{
    std::shared_ptr<IslandSceneShellSession> session(
        new IslandSceneShellSession(std::move(config), std::move(dependencies)));
    session->_initialize();
    return session;
}

// The three world helpers receive *this while the session is still under construction. Their
// members are declared after the configuration, surface and world state, so that state already
// exists when they are built and outlives them on destruction. Keep that declaration order.
IslandSceneShellSession::IslandSceneShellSession(IslandSceneShellConfig config, Dependencies dependencies)
    : _config(std::move(config)), _deps(std::move(dependencies)),
      _worldPublication(std::make_unique<IslandSceneWorldPublication>(*this)),
      _worldEditing(std::make_unique<IslandSceneWorldEditing>(*this)),
      _worldAuthoring(std::make_unique<IslandSceneWorldAuthoring>(*this))
{
}

// After dispose() this runs only once the final release has finished, since that coroutine holds
// the session. Without dispose() only this synchronous cleanup happens: nothing here waits for a
// release.
IslandSceneShellSession::~IslandSceneShellSession()
{
    *_alive = false;
    if (_warmthClock) {
        _warmthClock->dispose();
    }
    if (_frameScheduler) {
        _frameScheduler->dispose();
    }
    // Whatever is still ours goes with us; a game still in a render tree is left to its view.
    for (const VantrelIslandGamePtr &game : {_game, _detachedGame}) {
        // A game parked in the coordinator is spared too, because a later shell may reclaim it and
        // would otherwise mount a disposed runtime.
        if (game && !game->hasRenderSurfaceAttachment() && _coordinator && _coordinator->parkedGame() != game) {
            game->disposeRuntime();
        }
    }
}

void IslandSceneShellSession::_initialize()
{
    // The session owns the clock, so a strong capture would form a cycle and the destructor would
    // never run.
    std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
    _warmthClock = std::make_unique<IslandSceneVoiceWarmthClock>(
        *_deps.scheduler, [weak](const IslandSceneVoiceWarmthTransition &transition) {
            if (auto s = weak.lock()) {
                s->_handleVoiceWarmthTransition(transition);
            }
        });
    // The token's address is this shell's identity at both gateways, and the same pointer must be
    // passed when releasing. The private gateway carries moves from the scene out to onGroundMove;
    // the configured one carries requests from the home into the scene.
    _privateGateway.claim(_ownerToken.get(), _config.onGroundMove);
    if (_config.movementGateway) {
        _config.movementGateway->claimRequests(_ownerToken.get(), _gatewayRequestHandler());
    }
    // _ownsCoordinator decides who ends the coordinator: one created here is disposed after the
    // final release, while one passed in is left running for its other users.
    if (_deps.coordinator) {
        _coordinator = _deps.coordinator;
    } else {
        _coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
        _ownsCoordinator = true;
    }
    _recordSyncedSceneInputs();
    _retirement = SceneWorldRetirementQueue::create();
    if (_deps.health) {
        std::weak_ptr<bool> alive = _alive;
        // The slot captures a raw this, so two things bound its life: _context as receiver ends
        // the connection when it is destroyed, and _alive, declared last and so destroyed first,
        // makes the lock fail before other members go.
        _healthConnection = QObject::connect(_deps.health.get(), &IslandRuntimeHealthController::changed, &_context,
                                             [this, alive] {
                                                 if (alive.lock()) {
                                                     _handleRuntimeHealthChanged();
                                                 }
                                             });
    }
}

// --- lifecycle and visibility ---

bool IslandSceneShellSession::_isCurrentIslandRoute() const
{
    return _deps.host && _deps.host->isViewMounted();
}

bool IslandSceneShellSession::_wantsSurface() const
{
    // Every condition must hold at once. An inactive application does not count, since
    // _applicationResumed is true for the resumed state alone.
    return _deps.host && _deps.host->isViewMounted() && !_disposed && _routeVisible && _isCurrentIslandRoute()
           && _applicationResumed;
}

void IslandSceneShellSession::setRouteVisible(bool visible)
{
    if (_disposed) {
        return;
    }
    // A request to show is honoured only if the host's view is already mounted. Called with true
    // too early, the flag stays false and the call takes the release branch below, so the caller
    // has to call again after mounting.
    _routeVisible = visible && _isCurrentIslandRoute();
    _syncWarmthSuspension();
    if (!_routeVisible && _gameMounted) {
        _game->cancelVoiceWarmthBursts();
    }
    if (_routeVisible && _applicationResumed) {
        _requestRuntimeActivation();
        if (_gameMounted && _frameScheduler) {
            _frameScheduler->setRouteVisible(true);
        }
    } else {
        // A hidden shell gives up the surface; its game is disposed, not parked.
        auto releasing = _requestRuntimeRelease(false);
        (void)releasing;
    }
    // This comes after the activation or release because it reads the mounted flags those steps
    // may change.
    _syncHealthVisibility();
    _worldAuthoring->syncPolling();
}

void IslandSceneShellSession::setApplicationState(IslandSceneApplicationState state)
{
    if (_disposed) {
        return;
    }
    _applicationResumed = state == IslandSceneApplicationState::resumed;
    // Inactive gives resumed false but shown true; paused, hidden and detached give false for
    // both.
    _applicationShown = _applicationResumed || state == IslandSceneApplicationState::inactive;
    _syncWarmthSuspension();
    if (!_applicationResumed && _gameMounted) {
        _game->cancelVoiceWarmthBursts();
    }
    switch (state) {
    case IslandSceneApplicationState::resumed:
        // When the route is hidden nothing is activated here; a later setRouteVisible(true) finds
        // the resumed flag set and does it.
        if (_routeVisible) {
            _requestRuntimeActivation();
        }
        // This serves a game that is still mounted, as after a merely inactive spell; otherwise
        // the activation requested above has to mount one.
        if (_gameMounted && _frameScheduler) {
            _game->resampleAmbientAfterResume();
            _frameScheduler->setLifecycleActive(true);
            _frameScheduler->requestFrame(true);
        }
        break;
    case IslandSceneApplicationState::inactive:
        // The surface stays leased; only the frames stop.
        if (_gameMounted && _frameScheduler) {
            _frameScheduler->setLifecycleActive(false);
        }
        break;
    case IslandSceneApplicationState::hidden:
    case IslandSceneApplicationState::paused:
    case IslandSceneApplicationState::detached: {
        // The game may be parked in the coordinator and reused on resume.
        auto releasing = _requestRuntimeRelease(true);
        (void)releasing;
        break;
    }
    }
    _syncHealthVisibility();
    _worldAuthoring->syncPolling();
}

void IslandSceneShellSession::_syncHealthVisibility()
{
    // Either renderer counts: the people on the island see the user while the scene world shows.
    const bool visible = _isCurrentIslandRoute() && _routeVisible && (_gameMounted || _sceneWorldMounted)
                         && _applicationResumed && !_disposed;
    // Only changes are reported, so callers may run this after any state change without sending
    // duplicates.
    if (visible == _sceneVisible) {
        return;
    }
    // The new value is stored before anyone is told, so a callback that leads back here stops at
    // the comparison above instead of reporting twice.
    _sceneVisible = visible;
    if (_deps.health) {
        _deps.health->setSceneVisible(visible);
    }
    if (_config.onSceneVisibilityChanged) {
        _config.onSceneVisibilityChanged(visible);
    }
}

// The home's move requests go to the mounted game, which finds the nearest walkable ground, or to
// the scene world, which takes walkable cells only; none while neither is mounted.
IslandSceneMovementGateway::RequestHandler IslandSceneShellSession::_gatewayRequestHandler()
{
    std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
    // The gateway may outlive the session, hence the weak reference. An empty optional means that
    // nobody could answer, whereas false means that a mounted renderer refused the move. The scene
    // world is asked first.
    return [weak](IslandSceneGridPoint point, IslandSceneMovementCause cause) -> std::optional<bool> {
        auto s = weak.lock();
        if (s && !s->_disposed && s->_sceneWorldMounted) {
            return s->_requestSceneWorldGroundMove(point, cause);
        }
        if (!s || s->_disposed || !s->_gameMounted || !s->_groundMoveRequests) {
            return std::nullopt;
        }
        return s->_groundMoveRequests(point, cause);
    };
}

void IslandSceneShellSession::setGroundMoveRequests(
    std::function<bool(IslandSceneGridPoint, IslandSceneMovementCause)> requests)
{
    _groundMoveRequests = std::move(requests);
}

void IslandSceneShellSession::_dispatchGroundMove(IslandSceneGridPoint point, IslandSceneMovementCause cause)
{
    // With neither renderer mounted the move is dropped, not queued.
    if ((_gameMounted || _sceneWorldMounted) && !_disposed) {
        (void)_privateGateway.dispatch(_ownerToken.get(), point, cause);
    }
}

void IslandSceneShellSession::_present()
{
    if (!_deps.host) {
        return;
    }
    // The order is a priority: a world failure hides everything else, then comes the scene world,
    // then the game, and the plain released colour is the last resort. A failure code therefore
    // shows the unavailable panel even while a game is mounted.
    if (_worldFailureCode) {
        std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
        _deps.host->showSceneWorldUnavailable(*_worldFailureCode, [weak] {
            if (auto s = weak.lock()) {
                auto retrying = s->retrySceneWorld();
                (void)retrying;
            }
        });
    } else if (_sceneWorldMounted) {
        _presentSceneWorld();
    } else if (_gameMounted && _game) {
        _deps.host->showGame(_game);
    } else {
        _deps.host->showReleased(_releasedColour);
    }
    _worldEditing->syncEntry();
    _worldAuthoring->syncEntry();
}

void IslandSceneShellSession::update(IslandSceneShellConfig config)
{
    // A disposed session still stores the configuration, so config() returns the latest one, but
    // nothing acts on it.
    if (_disposed) {
        _config = std::move(config);
        return;
    }
    // The new configuration is in place before any step below runs, so the helpers and handlers
    // read it through _config and compare it with the old one.
    const IslandSceneShellConfig old = std::exchange(_config, std::move(config));
    _worldPublication->offer();
    _worldEditing->handleConfigurationUpdate(old);
    _worldAuthoring->handleConfigurationUpdate(old);
    // Claimed again on every update because std::function values cannot be compared, so a replaced
    // onGroundMove would go unnoticed.
    _privateGateway.claim(_ownerToken.get(), _config.onGroundMove);
    // An unchanged gateway keeps its claim: the handler looks up the session's state at each
    // request, so it never goes stale.
    if (old.movementGateway != _config.movementGateway) {
        if (old.movementGateway) {
            old.movementGateway->releaseRequests(_ownerToken.get());
        }
        if (_config.movementGateway) {
            _config.movementGateway->claimRequests(_ownerToken.get(), _gatewayRequestHandler());
        }
    }
    // A newly given visibility callback hears the current visibility at once.
    if (!old.onSceneVisibilityChanged && _config.onSceneVisibilityChanged) {
        _config.onSceneVisibilityChanged(_sceneVisible);
    }
    if (!(old.presentation == _config.presentation) || !(old.viewWash == _config.viewWash)) {
        _handlePresentationChanged();
    }
    if (old.framesSuspended != _config.framesSuspended) {
        _handleFrameSuspensionChanged();
    }
    // A missing view model counts as an empty id, so going from no model to one with an id is
    // treated as a change of island and restarts the surface.
    const QString oldIsland = old.viewModel ? old.viewModel->islandId : QString();
    const QString newIsland = _config.viewModel ? _config.viewModel->islandId : QString();
    if (_sceneWorldMounted && !(old.presentation == _config.presentation)) {
        _presentSceneWorld();
    }
    // The failure code and the pending release request belong to the previous user or island. If
    // the code were kept, _present would go on showing the old failure for the new island.
    if (old.currentUserId != _config.currentUserId || oldIsland != newIsland) {
        // Another user or island: the surface starts over, and the scene sync is skipped.
        _worldFailureCode.reset();
        _worldReleaseRequest.reset();
        if (_gameMounted || _sceneWorldMounted) {
            auto restarting = _releaseThenReactivate();
            (void)restarting;
        } else {
            // With nothing mounted there is nothing to release, so activation is requested
            // directly.
            _requestRuntimeActivation();
        }
    } else {
        _syncGameScene();
        _reconcileSceneWorldEligibility();
    }
    _syncVoiceWarmthClock();
    // The flag is read afresh here because the restart above may already have unmounted the game.
    if (_gameMounted) {
        _game->updateCharacters(_config.characters);
    }
    _worldEditing->syncEntry();
    _worldAuthoring->syncEntry();
}

void IslandSceneShellSession::setSelectedObject(std::optional<SceneHitTarget> target)
{
    _selectedObject = std::move(target);
    _syncGameScene();
}

bool IslandSceneShellSession::setObjectDragPreview(const SceneObjectDragPreview &preview)
{
    // A preview that changed nothing also returns false, which spares a needless frame.
    if (!_gameMounted || !_game || !_game->setDragPreview(preview)) {
        return false;
    }
    if (_frameScheduler) {
        _frameScheduler->requestFrame();
    }
    return true;
}

bool IslandSceneShellSession::clearObjectDragPreview()
{
    if (!_gameMounted || !_game || !_game->clearDragPreview()) {
        return false;
    }
    if (_frameScheduler) {
        _frameScheduler->requestFrame(true);
    }
    return true;
}

void IslandSceneShellSession::dispose()
{
    // A second call does nothing, so the release and the callbacks below happen once.
    if (_disposed) {
        return;
    }
    // The helpers shut down first, while _disposed is still false and the host is still set.
    _worldEditing->dispose();
    _worldAuthoring->dispose();
    _disposed = true;
    _signatureCache = SceneRenderSignatureCache();
    _lastSyncedSignature.reset();
    _privateGateway.release(_ownerToken.get());
    if (_config.movementGateway) {
        _config.movementGateway->releaseRequests(_ownerToken.get());
    }
    // Listeners that last heard "visible" are told at once, without waiting for the asynchronous
    // release at the end.
    if (_sceneVisible) {
        if (_deps.health) {
            _deps.health->setSceneVisible(false);
        }
        if (_config.onSceneVisibilityChanged) {
            _config.onSceneVisibilityChanged(false);
        }
        _sceneVisible = false;
    }
    QObject::disconnect(_healthConnection);
    if (_gameMounted) {
        // Frames stop before the game is quiesced, so the scheduler does not step a game that is
        // shutting down.
        if (_frameScheduler) {
            _frameScheduler->dispose();
        }
        _game->quiesceRuntime();
    }
    if (_warmthClock) {
        _warmthClock->dispose();
    }
    // The view goes away: its render tree lets go of the game, and the view is no longer ours.
    if (_deps.host) {
        // The host must be used before the pointer is cleared. From then on _present returns
        // early, and the rest of the release can run after the view is gone.
        _deps.host->showReleased(_releasedColour);
        _deps.host = nullptr;
    }
    // This needs a live shared_ptr owner, so dispose() must not be called from the destructor,
    // where shared_from_this() throws.
    auto self = shared_from_this();
    // The session is a parameter rather than a capture: the coroutine frame keeps its parameters,
    // while the lambda object, and any captures with it, would be gone after the first suspension.
    auto finalRelease = [](std::shared_ptr<IslandSceneShellSession> session) -> QCoro::Task<void> {
        auto releasing = session->_requestRuntimeRelease(false);
        // The outcome is ignored on purpose: whatever the release gives, an owned coordinator is
        // disposed next, and not sooner, because the release still works through it.
        auto outcome = co_await async::attempt(std::move(releasing));
        (void)outcome;
        if (session->_ownsCoordinator) {
            session->_coordinator->dispose();
        }
    };
    // A QCoro task starts when called and is not cancelled when its handle is dropped, so the
    // release carries on after dispose() returns.
    auto running = finalRelease(self);
    (void)running;
}
