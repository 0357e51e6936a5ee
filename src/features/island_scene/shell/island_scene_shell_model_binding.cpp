// The shell session's health reports and model binding: the game kept in step with the shell's
// inputs, presentation, frame suspension and the voice warmth clock.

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

// Only kind and id are compared. Two empty targets are the same, while an empty and a set one
// differ.
bool sameNullableTarget(const std::optional<SceneHitTarget> &a, const std::optional<SceneHitTarget> &b)
{
    if (!a || !b) {
        return !a && !b;
    }
    return a->kind == b->kind && a->id == b->id;
}

} // namespace

bool IslandSceneShellSession::_healthDegraded() const
{
    // Without a health controller the session never counts as degraded here, even if the scheduler
    // was degraded directly.
    return _deps.health && _deps.health->isDegraded();
}

// Any one of the three policy flags is enough to stop continuous frames, and so is having no game.
bool IslandSceneShellSession::_gameWantsContinuousMotion() const
{
    if (!_game) {
        return false;
    }
    const SceneMotionPolicy policy = _game->motionPolicy();
    return !policy.reducedMotion && !policy.voicePriority && !policy.lowPerformance;
}

void IslandSceneShellSession::_handleSchedulerLag()
{
    // With a health controller the lag is only reported, and _handleRuntimeHealthChanged passes
    // the resulting state on to the scheduler. Without one the scheduler is degraded directly.
    if (_deps.health) {
        _deps.health->reportSchedulerLag();
    } else if (_gameMounted && _frameScheduler) {
        _frameScheduler->setDegraded(true);
    }
}

void IslandSceneShellSession::_handleRuntimeActivity()
{
    // A window that lost the focus is still on screen and is repainted when the system asks: that
    // is no hidden work.
    if ((!_routeVisible || !_applicationShown || !_gameMounted) && _deps.health) {
        _deps.health->reportHiddenSceneActivity();
    }
}

void IslandSceneShellSession::_handlePictureBudgetExceeded(qint64 bytes, qint64 count)
{
    if (_deps.health) {
        // The first argument is 1 while the coordinator holds a surface lease, and 0 without a
        // lease or a coordinator.
        _deps.health->reportPictureBudget(_coordinator && _coordinator->hasLease() ? 1 : 0, bytes, count);
    }
}

void IslandSceneShellSession::_handleRuntimeHealthChanged()
{
    if (!_isCurrentIslandRoute() || _disposed || !_gameMounted) {
        return;
    }
    const bool degraded = _healthDegraded();
    // Comes before _gameWantsContinuousMotion, so that the scheduler follows the game's policy as
    // it stands after the new preferences.
    _game->updateRuntimePreferences(_deps.animationsDisabled, degraded);
    if (_frameScheduler) {
        _frameScheduler->setDegraded(degraded);
        _frameScheduler->setContinuousMotion(_gameWantsContinuousMotion());
    }
    _syncVoiceWarmthClock();
}

// --- model binding ---

SceneInteractionMode IslandSceneShellSession::_interactionMode() const
{
    return _config.buildMode ? SceneInteractionMode::build : SceneInteractionMode::normal;
}

// Marks the current inputs as already synced without touching the game, so a following
// _syncGameScene with the same inputs and view model does nothing. Without a view model the
// earlier signature stays.
void IslandSceneShellSession::_recordSyncedSceneInputs()
{
    if (_config.viewModel) {
        const PreparedSceneRenderSignatures prepared = _signatureCache.resolve(_config.viewModel);
        _lastSyncedSignature = std::array<QString, 3>{prepared.scene, prepared.assetManifest, prepared.interactionInput};
    }
    _lastSyncedSelectedObject = _selectedObject;
    _lastSyncedVoicePriorityMode = _config.voicePriorityMode;
    _lastSyncedInteractionMode = _interactionMode();
}

void IslandSceneShellSession::_syncGameScene()
{
    if (!_gameMounted || !_game || !_config.viewModel) {
        return;
    }
    const bool selectionChanged = !sameNullableTarget(_lastSyncedSelectedObject, _selectedObject);
    const PreparedSceneRenderSignatures prepared = _signatureCache.resolve(_config.viewModel);
    const std::array<QString, 3> signature{prepared.scene, prepared.assetManifest, prepared.interactionInput};
    // The game is left alone only if every input matches. The last test matters when a new view
    // model has the same signatures: the game must still be handed the new one.
    if (_lastSyncedSignature == signature && !selectionChanged && _lastSyncedVoicePriorityMode == _config.voicePriorityMode
        && _lastSyncedInteractionMode == _interactionMode() && _game->viewModel() == _config.viewModel) {
        return;
    }
    _lastSyncedSignature = signature;
    _lastSyncedSelectedObject = _selectedObject;
    _lastSyncedVoicePriorityMode = _config.voicePriorityMode;
    _lastSyncedInteractionMode = _interactionMode();
    ++_gameSceneSyncs;
    _game->updateScene(_interactionMode(), _selectedObject, _config.viewModel, _config.voicePriorityMode, prepared);
    if (_frameScheduler) {
        // Read after updateScene, which may change the policy. setContinuousMotion does nothing
        // for an unchanged value, so the frame that shows the new scene is requested separately.
        _frameScheduler->setContinuousMotion(_gameWantsContinuousMotion());
        _frameScheduler->requestFrame();
    }
}

void IslandSceneShellSession::_handlePresentationChanged()
{
    if (!_gameMounted) {
        return;
    }
    _game->updatePresentation(_config.presentation);
    _game->updateViewWash(_config.viewWash);
    if (_frameScheduler) {
        // Not immediate: a run of pan or zoom changes shares one waiting frame instead of drawing
        // one for each change.
        _frameScheduler->requestFrame();
    }
}

void IslandSceneShellSession::_handleFrameSuspensionChanged()
{
    // Comes before the early return because the warmth clock must follow the suspension even when
    // no game is mounted.
    _syncWarmthSuspension();
    if (!_gameMounted || !_frameScheduler) {
        return;
    }
    const bool suspended = _config.framesSuspended;
    // Suspending also abandons the frame in flight and ends a transient lease, so bursts would get
    // no more frames; they are cancelled below.
    _frameScheduler->setExternallySuspended(suspended);
    if (suspended) {
        _game->cancelVoiceWarmthBursts();
    } else {
        _game->resampleAmbientAfterResume();
    }
}

void IslandSceneShellSession::_syncWarmthSuspension()
{
    if (_warmthClock) {
        // The clock runs only while the route is visible, the application is resumed and frames
        // are not suspended; one failing condition suspends it.
        _warmthClock->setSuspended(!(_routeVisible && _applicationResumed && !_config.framesSuspended));
    }
}

void IslandSceneShellSession::_syncVoiceWarmthClock()
{
    if (!_warmthClock || !_gameMounted || !_game || !_config.viewModel) {
        return;
    }
    // Not into a game whose layers are still loading; its frames start with the first sync.
    if (!_game->compositionFinished() || _game->isDisposing()) {
        return;
    }
    // Brings the clock's suspension up to date before it receives new rooms.
    _syncWarmthSuspension();
    QHash<QString, IslandSceneVoiceWarmth> warmths;
    QSet<QString> occupied;
    // The two collections are independent: a room with two participants and no recent warmth is
    // only in occupied, and an empty room that is still warm is only in warmths.
    for (const IslandSceneVoiceRoom &room : _config.viewModel->voiceRooms) {
        if (room.recentVoiceWarmth) {
            warmths.insert(room.id, *room.recentVoiceWarmth);
        }
        if (room.activeParticipantCount > 0) {
            occupied.insert(room.id);
        }
    }
    // Hands over the complete state of all rooms together with the game generation it belongs to,
    // not a difference from the last call.
    _warmthClock->replace(_gameGeneration, warmths, occupied);
}

void IslandSceneShellSession::_handleVoiceWarmthTransition(const IslandSceneVoiceWarmthTransition &transition)
{
    if (!_gameMounted || _disposed || !_game) {
        return;
    }
    const SceneMotionPolicy policy = _game->motionPolicy();
    // Bursts need a visible, resumed, unsuspended scene outside build and voice priority mode, a
    // policy with none of its three limits, and healthy runtime state.
    const bool burstsAllowed = _routeVisible && _applicationResumed && !_config.framesSuspended && !_config.buildMode
                               && !_config.voicePriorityMode && !policy.reducedMotion && !policy.voicePriority
                               && !policy.lowPerformance && !_healthDegraded();
    // The levels are passed on even when bursts are not allowed; the flag tells the game which
    // case it is.
    _game->updateVoiceWarmthState(burstsAllowed, transition.levels, transition.newlyWarm, transition.revision);
    if (_frameScheduler) {
        // Immediate, so the new levels show without waiting for the timer; during a frame in
        // flight it becomes the pending request.
        _frameScheduler->requestFrame(true);
        if (burstsAllowed && !transition.newlyWarm.isEmpty()) {
            // Continuous frames for the bursts.
            _frameScheduler->startTransientFrameLease();
        }
    }
}
