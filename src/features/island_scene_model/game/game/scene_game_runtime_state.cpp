// Runtime lifecycle of VantrelIslandGame: quiesce, retain for a transfer between shells,
// reactivate with a new shell's callbacks, dispose, and the shell's scheduled frame step.

#include "features/island_scene_model/game/vantrel_island_game.h"

#include <algorithm>
#include <cmath>

void VantrelIslandGame::quiesceRuntime()
{
    if (_disposing || _quiesced) {
        return;
    }
    _quiesced = true;
    pauseEngine();
    cancelPendingGestures();
    clearHover();
    cancelVoiceWarmthBursts();
    dropInteractionIndices();
    clearDragPreview();
    _callbacks = {};
}

void VantrelIslandGame::retainForRenderSurfaceTransfer()
{
    if (!_disposing) {
        quiesceRuntime();
    }
}

bool VantrelIslandGame::reactivateTransferredRuntime(VantrelIslandGameCallbacks callbacks)
{
    if (_disposing || hasRenderSurfaceAttachment()) {
        return false;
    }
    _quiesced = false;
    _callbacks = std::move(callbacks);
    pauseEngine(); // the new shell steps the game itself
    return true;
}

void VantrelIslandGame::stepScheduledFrame(double dt)
{
    if (!isInactive()) {
        stepEngine(dt);
    }
}

double VantrelIslandGame::ambientClock() const { return std::floor(_sceneClock / ambientTick) * ambientTick; }

double VantrelIslandGame::secondsToNextAmbientTick() const { return ambientClock() + ambientTick - _sceneClock; }

double VantrelIslandGame::secondsToNextIdleStep() const
{
    return _ambient.isFading() ? 0.0 : secondsToNextAmbientTick();
}

bool VantrelIslandGame::stepMotionFrame(double dt)
{
    if (isInactive() || !hasAttachment()) {
        stepScheduledFrame(dt);
        return true;
    }
    update(dt);
    // A fade of the light moves in steps far smaller than a colour level most of the time (the
    // palette is resampled every 30 s as the day turns): its frames count only when they differ.
    const bool sameLight = _drawnPaletteRevision == visualPaletteRevision() && _palette == _drawnPalette;
    const bool alike = _frameDrawn && sameLight && !_motion.isMoving() && _warmthBursts.isEmpty()
                       && std::all_of(_layers.begin(), _layers.end(), [this](const IslandSceneLayer *layer) {
                              return !layer || layer->drawsAlikeAt(_sceneClock);
                          });
    if (alike) {
        return false;
    }
    requestRepaint();
    return true;
}

void VantrelIslandGame::beginRuntimeDisposal()
{
    if (_disposing) {
        return;
    }
    quiesceRuntime();
    _disposing = true;
}

bool VantrelIslandGame::finalizeRuntimeDisposal()
{
    if (_disposed) {
        return _pictures.isEmpty();
    }
    if (_disposing && !hasRenderSurfaceAttachment()) {
        disposeEngine();
        return completeRuntimeDisposal();
    }
    return false;
}

bool VantrelIslandGame::completeRuntimeDisposal()
{
    _disposed = true;
    _compositionStarted = false;
    _compositionFinished = false;
    forgetLayers();
    _warmthLevels.clear();
    _warmthBursts.clear();
    _renderData.clear();
    _mappers.clear();
    if (_avatarCache) {
        _avatarCache->dispose();
        _avatarCache.reset();
    }
    return _pictures.disposeAll();
}

bool VantrelIslandGame::disposeRuntime()
{
    if (_disposed) {
        return _pictures.isEmpty();
    }
    if (hasRenderSurfaceAttachment()) {
        return false;
    }
    beginRuntimeDisposal();
    return finalizeRuntimeDisposal();
}

QCoro::Task<bool> VantrelIslandGame::disposeRuntimeAsync()
{
    const bool result = disposeRuntime();
    co_return result;
}
