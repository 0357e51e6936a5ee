/*
 * Tracks the zoom-out from an island until the map takes over. Each change copies the state, edits
 * the copy and hands it to setState, which stores it and emits changed. beginPrefetch leaves idle,
 * the transition arms once the map is ready and the scale is down to armScale, and a commit leads
 * on to navigating. Only reset returns to idle.
 */
#include "features/island_map/travel/island_map_transition_controller.h"

#include <algorithm>

using Phase = IslandMapTransitionPhase;

// After dispose changes are dropped without a signal, so late callers do no harm to listeners.
void IslandMapTransitionController::setState(IslandMapTransitionState state)
{
    if (_disposed) {
        return;
    }
    _state = std::move(state);
    emit changed();
}

// Builds a fresh state, so the transition scale, readiness and failure return to their defaults
// while the view's zoom is kept within 1 to 3. The raised generation lets steps begun earlier see
// that they are stale.
void IslandMapTransitionController::reset(QPointF localOffset, double localScale)
{
    setState({.phase = Phase::idle,
              .localScale = std::clamp(localScale, 1.0, 3.0),
              .localOffset = localOffset,
              .generation = _state.generation + 1});
}

void IslandMapTransitionController::setLocalScale(double scale)
{
    if (_state.phase != Phase::idle) {
        return;
    }
    IslandMapTransitionState next = _state;
    next.localScale = std::clamp(scale, 1.0, 3.0);
    next.failureMessage.reset();
    setState(next);
}

void IslandMapTransitionController::setLocalOffset(QPointF offset)
{
    if (_state.phase != Phase::idle) {
        return;
    }
    IslandMapTransitionState next = _state;
    next.localOffset = offset;
    next.failureMessage.reset();
    setState(next);
}

// Outside idle nothing restarts and the caller gets the generation already running.
quint64 IslandMapTransitionController::beginPrefetch()
{
    if (_state.phase == Phase::idle) {
        IslandMapTransitionState next = _state;
        next.phase = Phase::prefetching;
        next.failureMessage.reset();
        next.generation += 1;
        setState(next);
    }
    return _state.generation;
}

void IslandMapTransitionController::beginExploring()
{
    if (_state.phase == Phase::prefetching || _state.phase == Phase::exploring || _state.phase == Phase::armed) {
        IslandMapTransitionState next = _state;
        next.phase = Phase::exploring;
        setState(next);
    }
}

void IslandMapTransitionController::setExplorationScale(double scale)
{
    if (_state.phase != Phase::exploring && _state.phase != Phase::armed) {
        return;
    }
    IslandMapTransitionState next = _state;
    // The clamp stops at armScale, so 0.5 is stored as 0.68 and arms a ready map; going back to
    // 0.8 returns to exploring.
    next.transitionScale = std::clamp(scale, armScale, 1.0);
    next.phase = next.mapReady && next.transitionScale <= armScale ? Phase::armed : Phase::exploring;
    setState(next);
}

void IslandMapTransitionController::setMapReady()
{
    if (_state.phase == Phase::idle) {
        return;
    }
    IslandMapTransitionState next = _state;
    next.mapReady = true;
    // The scale may have reached the threshold before the map was ready, and no further scale
    // change need follow, so arming happens here too.
    if (next.transitionScale <= armScale) {
        next.phase = Phase::armed;
    }
    setState(next);
}

bool IslandMapTransitionController::beginCommit()
{
    if (!_state.mapReady || _state.transitionScale > armScale) {
        return false;
    }
    IslandMapTransitionState next = _state;
    next.phase = Phase::committing;
    setState(next);
    return true;
}

// Unlike beginCommit this asks for no scale, since a button press involves no pinch.
bool IslandMapTransitionController::beginButtonCommit()
{
    if (_state.phase == Phase::idle || !_state.mapReady) {
        return false;
    }
    IslandMapTransitionState next = _state;
    next.phase = Phase::committing;
    setState(next);
    return true;
}

void IslandMapTransitionController::markNavigating()
{
    if (_state.phase == Phase::committing) {
        IslandMapTransitionState next = _state;
        next.phase = Phase::navigating;
        setState(next);
    }
}

void IslandMapTransitionController::setAnimationScale(double scale)
{
    if (_state.phase == Phase::idle) {
        return;
    }
    IslandMapTransitionState next = _state;
    // The range reaches below armScale so that an animation can shrink the island further; the
    // phase is left alone.
    next.transitionScale = std::clamp(scale, 0.26, 1.0);
    setState(next);
}

void IslandMapTransitionController::fail(const QString &message)
{
    if (_state.phase == Phase::idle) {
        return;
    }
    IslandMapTransitionState next = _state;
    next.phase = Phase::failed;
    next.failureMessage = message;
    setState(next);
}

void IslandMapTransitionController::recover(const QString &message)
{
    if (_state.phase == Phase::idle) {
        return;
    }
    IslandMapTransitionState next = _state;
    next.phase = Phase::recovering;
    next.failureMessage = message;
    setState(next);
}
