// The shell session's render surface: activation, mounting or reclaiming a game, attachment,
// detaching, recovery and the static fallback.

#include "features/island_scene/shell/island_scene_shell_session.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "core/monitoring/island_runtime_health_controller.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene_model/render/island_scene_voice_warmth_clock.h"
#include "features/island_scene/shell/island_scene_frame_scheduler.h"
#include "features/island_scene/shell/island_scene_shell_host.h"

using Receipt = IslandRenderReleaseReceipt;
using Lease = IslandRenderSurfaceLease;

namespace {

// The coordinator's detach callback; a session gone meanwhile left nothing on the surface (its
// destructor disposed its game), which the receipt says.
QCoro::Task<std::optional<Receipt>> detachFor(std::weak_ptr<IslandSceneShellSession> weak,
                                              std::function<QCoro::Task<std::optional<Receipt>>(Lease)> detach,
                                              Lease lease)
{
    // Both callers pass an empty `detach` once their own lock() has failed, so this test must come
    // before the call: invoking an empty std::function throws. The receipt's fields run as in
    // _detachRuntime: released, clean, picture count, bytes, parked.
    if (weak.expired()) {
        co_return Receipt{lease, true, true, 0, 0, false};
    }
    auto detaching = detach(lease);
    co_return co_await std::move(detaching);
}

} // namespace

// Equality alone does not decide: the owner and the coordinator's generation must match too, so a
// lease kept across a suspension is refused once the coordinator has moved on.
bool IslandSceneShellSession::_leaseIsCurrent(const Lease &lease) const
{
    return _coordinator && !_coordinator->isDisposed() && _coordinator->currentLease() && *_coordinator->currentLease() == lease
           && lease.owner == _coordinator->currentLease()->owner && lease.generation == _coordinator->generation();
}

// Tries to take the surface within this call and mounts at once if nobody holds it; otherwise it
// starts _activateRuntime, which waits for the holder to let go. Repeated calls are harmless,
// since the first guard returns while a mount, a pending activation or the fallback stands.
void IslandSceneShellSession::_requestRuntimeActivation()
{
    if (_gameMounted || _sceneWorldMounted || _worldFailureCode || _activationPending || _staticFallback || _disposed
        || !_routeVisible || !_isCurrentIslandRoute() || !_applicationResumed) {
        return;
    }
    // Makes earlier requests stale: if this goes from 4 to 5, an acquisition or attachment check
    // that still carries 4 no longer matches and will not mount or confirm anything.
    const std::int64_t generation = ++_activationGeneration;
    std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
    auto detach = [weak](Lease lease) -> QCoro::Task<std::optional<Receipt>> {
        auto session = weak.lock();
        if (!session) {
            return detachFor(weak, {}, lease);
        }
        // detachFor is a coroutine and keeps this function in its frame, so the strong reference
        // holds the session until the detach has ended. The outer lambda stays weak, so the
        // coordinator does not keep the session alive by holding the callback.
        return detachFor(weak, [session](Lease l) { return session->_detachRuntimeForLease(l); }, lease);
    };
    if (_coordinator->isDisposed()) {
        _enterStaticSurfaceFallback(QStringLiteral("coordinator_unavailable"));
        return;
    }
    if (auto lease = _coordinator->acquireIfDetached(detach, _leaseOwner)) {
        _mountRuntime(*lease, generation);
        return;
    }
    // A QCoro task runs at once up to its first suspension, so flag and token are set before `run`
    // is called. Set afterwards, the flag would stay up for good when the activation finishes
    // without suspending.
    _activationPending = true;
    const std::int64_t token = ++_activationToken;
    // The lambda captures nothing and takes its state as parameters: those are copied into the
    // coroutine's frame, while captures would die with this local closure.
    auto run = [](std::shared_ptr<IslandSceneShellSession> session, std::int64_t generation,
                  std::int64_t token) -> QCoro::Task<void> {
        auto activating = session->_activateRuntime(generation);
        auto outcome = co_await async::attempt(std::move(activating));
        (void)outcome;
        // Only the newest run may clear the flag; an older one that ends late finds a higher token
        // and leaves it alone.
        if (session->_activationToken == token) {
            session->_activationPending = false;
        }
        // An activation that was superseded while it waited ends without a game and without the
        // fallback. If the surface is still wanted, a new request goes out after the next frame
        // rather than from here, which avoids a tight retry loop.
        if (session->_wantsSurface() && !session->_gameMounted && !session->_staticFallback && session->_deps.host) {
            std::weak_ptr<IslandSceneShellSession> weak = session;
            session->_deps.host->addPostFrameCallback([weak] {
                if (auto s = weak.lock(); s && !s->_disposed && s->_isCurrentIslandRoute()) {
                    s->_requestRuntimeActivation();
                }
            });
            session->_deps.host->scheduleFrame();
        }
    };
    auto running = run(shared_from_this(), generation, token);
    (void)running;
}

// Waits for the surface and then decides by what is true at that moment. A failed acquisition, or
// a refused one that is still wanted, leads to the fallback; a lease leads to a mount, or is
// handed back.
QCoro::Task<void> IslandSceneShellSession::_activateRuntime(std::int64_t generation)
{
    // The frame itself holds only a bare `this`; this reference keeps the session alive over the
    // awaits below.
    auto self = shared_from_this();
    std::weak_ptr<IslandSceneShellSession> weak = self;
    auto detach = [weak](Lease lease) -> QCoro::Task<std::optional<Receipt>> {
        auto session = weak.lock();
        if (!session) {
            return detachFor(weak, {}, lease);
        }
        return detachFor(weak, [session](Lease l) { return session->_detachRuntimeForLease(l); }, lease);
    };
    auto acquiring = async::invokeTask(
        [](std::shared_ptr<IslandRenderSurfaceCoordinator> coordinator, IslandRenderDetachCallback callback,
           IslandRenderSurfaceOwner owner) { return coordinator->acquire(std::move(callback), std::move(owner)); },
        _coordinator, IslandRenderDetachCallback(detach), _leaseOwner);
    auto outcome = co_await async::attempt(std::move(acquiring));
    if (outcome.failed()) {
        _enterStaticSurfaceFallback(QStringLiteral("coordinator_unavailable"));
        co_return;
    }
    const std::optional<Lease> lease = outcome.value();
    // Computed after the await, because the route, the application state or the generation can
    // change during it. A request made with generation 5 is unwanted if 6 has begun.
    const bool wanted = _wantsSurface() && generation == _activationGeneration;
    if (!lease) {
        // The holder's release was refused, or a newer request superseded this one.
        if (wanted) {
            _enterStaticSurfaceFallback(QStringLiteral("release_invariant"));
        }
        co_return;
    }
    if (wanted && _leaseIsCurrent(*lease)) {
        _mountRuntime(*lease, generation);
        co_return;
    }
    // The lease was granted too late to be used. Without this release the coordinator would go on
    // counting this session as the holder.
    auto giving = _coordinator->release(*lease);
    auto given = co_await async::attempt(std::move(giving));
    (void)given;
}

// Builds the callbacks for new and reclaimed games alike. The session owns the game, so each
// callback holds the session weakly; a strong reference would make a cycle.
VantrelIslandGameCallbacks IslandSceneShellSession::_gameCallbacks()
{
    std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
    VantrelIslandGameCallbacks callbacks;
    callbacks.onFollowUpFrameRequested = [weak] {
        // A new game gets its callbacks before _createFrameScheduler runs, so on a first mount a
        // request can arrive with no scheduler; it is then dropped.
        if (auto s = weak.lock(); s && s->_frameScheduler) {
            s->_frameScheduler->requestFollowUpFrame();
        }
    };
    callbacks.onGroundMoveRequested = [weak](IslandSceneGridPoint point, IslandSceneMovementCause cause) {
        if (auto s = weak.lock()) {
            s->_dispatchGroundMove(point, cause);
        }
    };
    callbacks.onLoaded = [weak] {
        if (auto s = weak.lock()) {
            s->_startLoadedGameFrames();
        }
    };
    callbacks.onFrameRequested = [weak] {
        if (auto s = weak.lock(); s && s->_frameScheduler) {
            s->_frameScheduler->requestFrame();
        }
    };
    callbacks.onPictureBudgetExceeded = [weak](const ScenePictureRegistry &registry) {
        if (auto s = weak.lock()) {
            s->_handlePictureBudgetExceeded(registry.approximateBytes(), registry.pictureCount());
        }
    };
    callbacks.onRuntimeActivity = [weak] {
        if (auto s = weak.lock()) {
            s->_handleRuntimeActivity();
        }
    };
    return callbacks;
}

// Mounts the scene world if that is chosen, else a game: one parked earlier under the coordinator
// if it can be reactivated, otherwise a new one. Both kinds of game then pass through the same
// updates and the attachment check.
void IslandSceneShellSession::_mountRuntime(const Lease &lease, std::int64_t generation)
{
    if (_shouldMountSceneWorld()) {
        _mountSceneWorld(lease);
        return;
    }
    _currentLease = lease;
    VantrelIslandGamePtr parked = _coordinator->claimDetachedGame(lease);
    bool reactivated = false;
    if (parked) {
        // _createGame is bypassed here, so the count is raised by hand. If reactivation fails it
        // rises twice, for example from 7 to 8 and then to 9 for the replacement.
        ++_gameGeneration;
        _game = parked;
        // The scheduler binds to whatever _game holds now, so the assignment comes first; it
        // exists before reactivation so that frame requests made during that call find it.
        _createFrameScheduler();
        reactivated = _game->reactivateTransferredRuntime(_gameCallbacks());
        if (reactivated) {
            // A parked game still has its old scene, selection and characters. A new game gets the
            // same values through its options, so only this branch pushes them.
            _game->updateScene(_interactionMode(), _selectedObject, _config.viewModel, _config.voicePriorityMode);
            _game->updateCharacters(_config.characters);
        }
    }
    if (!reactivated) {
        // The scheduler made above is bound to the game that failed to come back. Both are shut
        // down before the replacement takes their place.
        if (parked) {
            _frameScheduler->dispose();
            parked->disposeRuntime();
        }
        _game = _createGame();
        _createFrameScheduler();
    }
    // Presentation and wash are not among the creation options, so both paths need them here. The
    // preferences call also replaces the `false` that _createGame passes with the actual animation
    // setting.
    _game->updatePresentation(_config.presentation);
    _game->updateViewWash(_config.viewWash);
    _game->updateRuntimePreferences(_deps.animationsDisabled, _healthDegraded());
    _gameMounted = true;
    _recordSyncedSceneInputs();
    _present();
    _syncHealthVisibility();
    // `reactivated` is passed as startFrames: a reclaimed game has its frames started by the
    // attachment check, a new one by its onLoaded callback.
    _confirmRuntimeAttachment(lease, _game, generation, reactivated, 0);
}

// Builds a game from the present configuration without storing it. The caller assigns it to _game
// and then calls _createFrameScheduler.
VantrelIslandGamePtr IslandSceneShellSession::_createGame()
{
    ++_gameGeneration;
    VantrelIslandGame::Options options;
    options.viewModel = _config.viewModel;
    options.scheduler = _deps.scheduler;
    options.avatarImages = _deps.avatarImages;
    options.characters = _config.characters;
    options.interactionMode = _interactionMode();
    options.callbacks = _gameCallbacks();
    options.selectedTarget = _selectedObject;
    options.voicePriorityMode = _config.voicePriorityMode;
    options.layers = _deps.layers;
    auto game = std::make_shared<VantrelIslandGame>(std::move(options));
    // Only the shell pauses and steps this game.
    game->pauseEngine();
    game->updateRuntimePreferences(false, _healthDegraded());
    return game;
}

// Must run again after each new value of _game, since the callbacks capture that game and not the
// member: a scheduler left from an earlier game can never step its successor. _deps.scheduler has
// to be set.
void IslandSceneShellSession::_createFrameScheduler()
{
    std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
    std::weak_ptr<VantrelIslandGame> game = _game;
    IslandSceneFrameScheduler::Config config;
    config.onLag = [weak] {
        if (auto s = weak.lock()) {
            s->_handleSchedulerLag();
        }
    };
    config.onRecovery = [weak] {
        if (auto s = weak.lock()) {
            s->_recoverSceneRuntime();
        }
    };
    config.pauseEngine = [game] {
        if (auto g = game.lock()) {
            g->pauseEngine();
        }
    };
    config.step = [game](double dt) {
        if (auto g = game.lock()) {
            g->stepScheduledFrame(dt);
        }
    };
    // With the game gone this answers false, and idleMotionSeconds answers 0.0.
    config.stepMotion = [game](double dt) {
        auto g = game.lock();
        return g && g->stepMotionFrame(dt);
    };
    config.idleMotionSeconds = [game] {
        auto g = game.lock();
        return g ? g->secondsToNextIdleStep() : 0.0;
    };
    config.addPostFrameCallback = [weak](std::function<void()> callback) {
        if (auto s = weak.lock(); s && s->_deps.host) {
            s->_deps.host->addPostFrameCallback(std::move(callback));
        }
    };
    config.onFrameTiming = _deps.frameTiming;
    _frameScheduler = std::make_unique<IslandSceneFrameScheduler>(*_deps.scheduler, std::move(config));
}

void IslandSceneShellSession::_confirmRuntimeAttachment(Lease lease, VantrelIslandGamePtr game, std::int64_t generation,
                                                        bool startFrames, int attempt)
{
    // Looks after each frame whether the game has reached the surface, counting attempts from 0.
    // Were attachChecks 3, the checks would be attempts 0, 1 and 2, and a miss on attempt 2 would
    // bring the fallback. Without a host there are no frames and no check.
    if (!_deps.host) {
        return;
    }
    std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
    _deps.host->addPostFrameCallback([weak, lease, game, generation, startFrames, attempt] {
        auto s = weak.lock();
        // A stale check ends the chain quietly; a newer activation, another game or another lease
        // must not be pushed into the fallback by it.
        if (!s || !s->_isCurrentIslandRoute() || generation != s->_activationGeneration || !s->_gameMounted
            || s->_game != game || !s->_leaseIsCurrent(lease)) {
            return;
        }
        if (game->hasRenderSurfaceAttachment()) {
            s->_coordinator->markGameAttached(lease, game);
            if (startFrames) {
                s->_startLoadedGameFrames();
            }
            return;
        }
        if (attempt >= attachChecks - 1) {
            s->_enterStaticSurfaceFallback(QStringLiteral("attach_failed"));
            return;
        }
        s->_confirmRuntimeAttachment(lease, game, generation, startFrames, attempt + 1);
    });
    _deps.host->scheduleFrame();
}

// Reports the first load at once but starts the frames only after the next frame.
void IslandSceneShellSession::_startLoadedGameFrames()
{
    if (!_isCurrentIslandRoute() || !_gameMounted) {
        return;
    }
    _reportInitialSceneLoad();
    if (!_deps.host) {
        return;
    }
    std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
    std::weak_ptr<VantrelIslandGame> loaded = _game;
    _deps.host->addPostFrameCallback([weak, loaded] {
        auto s = weak.lock();
        auto game = loaded.lock();
        // The game may have been replaced or begun to shut down during that frame, so identity is
        // tested as well as presence.
        if (!s || !game || !s->_isCurrentIslandRoute() || !s->_gameMounted || s->_game != game || game->isDisposing()
            || !s->_frameScheduler) {
            return;
        }
        IslandSceneFrameScheduler &frames = *s->_frameScheduler;
        // The scheduler gets all its conditions before start(), so that it begins from the present
        // state and does not run for a moment in a hidden or suspended shell.
        frames.setLifecycleActive(s->_applicationResumed);
        frames.setRouteVisible(s->_routeVisible);
        frames.setExternallySuspended(s->_config.framesSuspended);
        frames.setDegraded(s->_healthDegraded());
        frames.setContinuousMotion(s->_gameWantsContinuousMotion());
        frames.start();
        s->_syncVoiceWarmthClock();
    });
    _deps.host->scheduleFrame();
}

void IslandSceneShellSession::_reportInitialSceneLoad()
{
    if (_initialLoadReported) {
        return;
    }
    // Set before the callback, so a callback that leads back here does not report twice.
    _initialLoadReported = true;
    if (_config.onInitialSceneLoaded) {
        _config.onInitialSceneLoaded();
    }
}

// Gives up the lease through the coordinator, whose detach callback ends in
// _detachRuntimeForLease. The raised generation also voids activations under way. An empty result
// means that there was nothing to release, that the release failed, or that the coordinator itself
// answered with none.
QCoro::Task<std::optional<Receipt>> IslandSceneShellSession::_requestRuntimeRelease(bool retainRuntime)
{
    auto self = shared_from_this();
    ++_activationGeneration;
    if (!retainRuntime) {
        // Disposal outranks retention: during a detach, a request to retain leaves the flag as it
        // is, while a request to dispose still sets it.
        _disposeOnRelease = true;
    } else if (!_detachInFlight) {
        _disposeOnRelease = false;
    }
    if (!_currentLease || !_coordinator) {
        co_return std::nullopt;
    }
    auto releasing = _coordinator->release(_currentLease);
    auto outcome = co_await async::attempt(std::move(releasing));
    if (outcome.failed()) {
        co_return std::nullopt;
    }
    co_return outcome.value();
}

QCoro::Task<std::optional<Receipt>> IslandSceneShellSession::_detachRuntimeForLease(Lease lease)
{
    auto self = shared_from_this();
    // A second request for the same lease joins the detach already running. The future is copied
    // first, since the member can be reset while this caller is suspended.
    if (_detachInFlight && _detachingLease && *_detachingLease == lease) {
        const auto running = *_detachInFlight;
        co_return co_await running;
    }
    const auto future = async::SharedFuture<std::optional<Receipt>>::fromTask(_detachRuntime(lease));
    const std::int64_t token = ++_detachToken;
    _detachInFlight = future;
    _detachingLease = lease;
    auto outcome = co_await async::attempt(future);
    // If another detach has started meanwhile, both fields belong to it and must stay.
    if (_detachToken == token) {
        _detachInFlight.reset();
        _detachingLease.reset();
    }
    if (outcome.failed()) {
        // An exception becomes a failed receipt, so the coordinator gets an answer instead of an
        // error.
        co_return Receipt::failed(lease);
    }
    co_return outcome.value();
}

// Gives the scene world the first chance to answer; otherwise stops the game, waits for it to
// leave the surface, then parks or disposes it and reports what it still held.
QCoro::Task<std::optional<Receipt>> IslandSceneShellSession::_detachRuntime(Lease lease)
{
    auto self = shared_from_this();
    auto detachingWorld = _detachSceneWorld(lease);
    if (auto world = co_await std::move(detachingWorld)) {
        co_return world;
    }
    // Read before the reset. After a retaining release the flag is false, so `retain` is true
    // here; the next detach disposes unless retention is asked for again.
    const bool retain = !_disposeOnRelease;
    _disposeOnRelease = true; // the choice serves one detach

    // Skipped when an earlier detach already unmounted the game but could not finish: that game is
    // still in _detachedGame and goes straight to the wait below.
    if (_gameMounted && _currentLease && *_currentLease == lease) {
        const SceneColor deep = _game->visualPalette().deepWater;
        _releasedColour = QColor::fromRgba(deep.argb());
        if (_frameScheduler) {
            _frameScheduler->dispose();
        }
        if (_warmthClock) {
            _warmthClock->setSuspended(true);
        }
        if (retain) {
            _game->retainForRenderSurfaceTransfer();
        } else {
            _game->quiesceRuntime();
        }
        _detachedGame = _game;
        _gameMounted = false;
        if (!_disposed) {
            _present();
        }
        _syncHealthVisibility();
    }
    const VantrelIslandGamePtr game = _detachedGame;
    if (!game) {
        if (_currentLease && *_currentLease == lease) {
            _currentLease.reset();
        }
        co_return Receipt{lease, true, true, 0, 0, false};
    }
    auto waiting = _waitForGameDetach(game);
    const bool released = co_await std::move(waiting);
    // Parking is tried only for a game that is off the surface. If it is refused, the game is
    // disposed; if the game never left, neither happens.
    const bool parked = released && retain && _coordinator->retainDetachedGame(lease, game);
    bool clean = false;
    if (released && !parked) {
        auto disposing = game->disposeRuntimeAsync();
        clean = co_await std::move(disposing);
    }
    const int pictureCount = game->pictureRegistry().pictureCount();
    const std::int64_t bytes = game->pictureRegistry().retainedBytes(); // pictures and their rasters
    // On failure the game and the lease are kept, so that a later detach can try again. The
    // comparisons guard against values replaced during the awaits.
    if (clean || parked) {
        if (_detachedGame == game) {
            _detachedGame.reset();
        }
        if (_currentLease && *_currentLease == lease) {
            _currentLease.reset();
        }
    }
    co_return Receipt{lease, released, clean, pictureCount, bytes, parked};
}

// Answers at once if the game is already off the surface; otherwise gives the host one frame, for
// at most detachWait, and looks again. Without a host it does not wait.
QCoro::Task<bool> IslandSceneShellSession::_waitForGameDetach(VantrelIslandGamePtr game)
{
    auto self = shared_from_this();
    if (!game->hasRenderSurfaceAttachment()) {
        co_return true;
    }
    if (_deps.host) {
        // The promise's shared state is copied into the callback, so a frame that ends after the
        // time-out can still resolve it without touching this coroutine.
        async::SharedPromise<void> frameEnded;
        _deps.host->addPostFrameCallback([frameEnded]() mutable { frameEnded.resolve(); });
        _deps.host->scheduleFrame();
        // A time-out is no error: the answer below tells whether the game left.
        auto waited = co_await async::attempt(async::withTimeout(*_deps.scheduler, frameEnded.future(), detachWait));
        (void)waited;
    }
    co_return !game->hasRenderSurfaceAttachment();
}

// Restarts the runtime once after the scheduler asks for recovery. _recoveryUsed is set before the
// release starts, so further requests are ignored while it is set.
void IslandSceneShellSession::_recoverSceneRuntime()
{
    if (!_isCurrentIslandRoute() || !_gameMounted || !_routeVisible || !_applicationResumed || _recoveryUsed) {
        return;
    }
    if (!_currentLease || !_leaseIsCurrent(*_currentLease)) {
        return;
    }
    _recoveryUsed = true;
    auto recovering = _releaseThenReactivate();
    (void)recovering;
}

QCoro::Task<void> IslandSceneShellSession::_releaseThenReactivate()
{
    auto self = shared_from_this();
    auto releasing = _requestRuntimeRelease(false);
    const std::optional<Receipt> receipt = co_await std::move(releasing);
    // The release may have taken several frames, so a session that was hidden, paused or disposed
    // in the meantime stops here without a restart or a fallback.
    if (!_isCurrentIslandRoute() || !_routeVisible || !_applicationResumed || _disposed) {
        co_return;
    }
    // A missing receipt counts as a failed release too.
    if (receipt && receipt->isAcceptable()) {
        _requestRuntimeActivation();
    } else {
        _enterStaticSurfaceFallback(QStringLiteral("recovery_detach_failed"));
    }
}

// The first reason wins, as later calls return at once. The flag is set before anything is
// released, so that no activation can slip in during the release.
void IslandSceneShellSession::_enterStaticSurfaceFallback(const QString &reason)
{
    if (_staticFallback) {
        return;
    }
    _staticFallback = true;
    _fallbackReason = reason;
    if (_deps.host) {
        std::weak_ptr<IslandSceneShellSession> weak = weak_from_this();
        // Copied now, because the configuration may be replaced before the frame ends.
        const std::function<void()> unavailable = _config.onSceneUnavailable;
        _deps.host->addPostFrameCallback([weak, unavailable] {
            auto s = weak.lock();
            if (s && s->_isCurrentIslandRoute() && s->_staticFallback && unavailable) {
                unavailable();
            }
        });
        _deps.host->scheduleFrame();
    }
    if (_deps.health) {
        const bool attached = _coordinator && _coordinator->phase() == IslandRenderSurfacePhase::attached;
        _deps.health->reportRenderSurfaceInvariant(attached ? 1 : 0, reason);
    }
    // A mounted game is presented away by _detachRuntime once it is unmounted; with no game
    // mounted, the new state has to be presented here.
    if (_gameMounted) {
        auto releasing = _requestRuntimeRelease(false);
        (void)releasing;
    } else {
        _present();
    }
}
