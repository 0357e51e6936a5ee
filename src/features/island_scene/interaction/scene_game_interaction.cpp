/*
 * Connects the game's taps and pointer positions to object intents, hover changes and ground
 * moves. A tap passes through the arbiter, which asks back for the intent at that position; a miss
 * can become a walk to the nearest walkable point. Positions are first unprojected to the scene
 * canvas, then tested against a hit index or a walkability index. Both indexes are built on demand
 * and kept until their keys change or they are cleared. The game is held by reference and must
 * outlive this object.
 */
#include "features/island_scene/interaction/scene_game_interaction.h"

#include <cmath>

SceneGameInteraction::SceneGameInteraction(VantrelIslandGame &game, async::Scheduler &scheduler, Callbacks callbacks)
    : _game(game)
    , _callbacks(std::move(callbacks))
    , _arbiter(scheduler, {.canHandle = [this] { return _game.interactionMode() == SceneInteractionMode::normal; },
                           .intentAt = [this](QPointF p, SceneInteractionTrigger t) { return intentAt(p, t); },
                           .onIntent =
                               [this](const SceneInteractionIntent &intent) {
                                   if (_callbacks.onIntent) {
                                       _callbacks.onIntent(intent);
                                   }
                               },
                           .onMiss =
                               [this] {
                                   if (_callbacks.onMiss) {
                                       _callbacks.onMiss();
                                   }
                               },
                           .onMissDetails = [this](QPointF p, ScenePointerDeviceKind) { walkAfterMiss(p); }})
{
    // Starting from the current count keeps cancellations that happened earlier from being taken
    // as new ones.
    _seenCancellations = _game.gestureCancellations();
    _game.setTapHandler([this](const SceneTapEvent &tap) { handleTap(tap.canvasPosition, tap.device); });
}

// Cancellations are noticed by comparing counters when a tap arrives, so several since the last
// tap lead to a single cancelAll.
void SceneGameInteraction::followGameCancellations()
{
    if (_game.gestureCancellations() != _seenCancellations) {
        _seenCancellations = _game.gestureCancellations();
        _arbiter.cancelAll();
    }
}

void SceneGameInteraction::handleTap(QPointF canvasPosition, ScenePointerDeviceKind device)
{
    // Must come before the arbiter sees the tap; otherwise the cancellation would fall on the new
    // tap as well as on the older ones.
    followGameCancellations();
    _arbiter.handleTap(canvasPosition, device);
}

// The installed handler captures this object, so it has to be removed before the object is gone.
SceneGameInteraction::~SceneGameInteraction() { _game.setTapHandler({}); }

// Stricter than the check for intents, which looks at the mode alone: walking and hovering also
// stop while the game is quiesced or being disposed.
bool SceneGameInteraction::isActiveNormal() const
{
    return !_game.isQuiesced() && !_game.isDisposing() && _game.interactionMode() == SceneInteractionMode::normal;
}

std::optional<QPointF> SceneGameInteraction::toSceneCanvas(QPointF canvasPosition) const
{
    return _game.presentation().unprojectForPicking(canvasPosition, _game.sceneCanvasSize());
}

// Needs a view model in the game, since it is dereferenced on a rebuild. The mode is part of the
// key, so a mode change causes a rebuild even though the content is built for normal mode either
// way.
SceneInteractionHitIndexPtr SceneGameInteraction::normalHitIndex()
{
    const QSizeF size = _game.sceneCanvasSize();
    SceneInteractionHitIndexKey key{.sceneSignature = _game.signatures().scene,
                                    .interactionInputSignature = _game.signatures().interactionInput,
                                    .width = size.width(),
                                    .height = size.height(),
                                    .mode = _game.interactionMode()};
    if (!_hitIndex || _hitKey != key) {
        // Always the normal-mode index, whatever the game's mode: it serves hover and taps.
        _hitIndex = SceneInteractionDispatcher(_game.coordinateMapper())
                        .buildHitIndex(*_game.viewModel(), SceneInteractionMode::normal);
        _hitKey = std::move(key);
    }
    return _hitIndex;
}

// Protected zones have their own part in the key, so a changed zone rebuilds the index even if the
// scene signature stays the same. A NaN size never compares equal and would rebuild it on every
// call.
IslandSceneWalkabilityIndexPtr SceneGameInteraction::walkabilityIndex()
{
    const QSizeF size = _game.sceneCanvasSize();
    IslandSceneWalkabilityIndexKey key{.sceneSignature = _game.signatures().scene,
                                       .zoneKey = sceneProtectedZoneKey(_game.viewModel()->protectedZones),
                                       .width = size.width(),
                                       .height = size.height(),
                                       .mode = int(_game.interactionMode())};
    if (!_walkIndex || _walkKey != key) {
        _walkIndex = IslandSceneWalkabilityIndex::build(_game.coordinateMapper(), *_game.viewModel());
        _walkKey = std::move(key);
    }
    return _walkIndex;
}

// Dropping the keys along with the indexes forces a rebuild on next use, even if the game's
// signatures and size are unchanged.
void SceneGameInteraction::clearIndices()
{
    _hitIndex.reset();
    _hitKey.reset();
    _walkIndex.reset();
    _walkKey.reset();
}

std::optional<SceneInteractionIntent> SceneGameInteraction::intentAt(QPointF canvasPosition,
                                                                     SceneInteractionTrigger trigger)
{
    if (_game.interactionMode() != SceneInteractionMode::normal) {
        return std::nullopt;
    }
    const std::optional<QPointF> point = toSceneCanvas(canvasPosition);
    if (!point) {
        return std::nullopt;
    }
    const std::optional<SceneHitTarget> target = normalHitIndex()->hitTest(*point);
    return target ? intentForTarget(*target, trigger) : std::nullopt;
}

std::optional<SceneInteractionIntent> SceneGameInteraction::intentForTarget(const SceneHitTarget &target,
                                                                            SceneInteractionTrigger trigger) const
{
    // Checked here as well because handleTargetTap arrives with a known target and does not pass
    // through intentAt.
    if (_game.interactionMode() != SceneInteractionMode::normal) {
        return std::nullopt;
    }
    return SceneInteractionDispatcher::intentFor(*_game.viewModel(), target, trigger);
}

void SceneGameInteraction::handleTargetTap(const SceneHitTarget &target, ScenePointerDeviceKind device)
{
    followGameCancellations();
    _arbiter.handleResolvedTap(device,
                               [this, target](SceneInteractionTrigger trigger) { return intentForTarget(target, trigger); });
}

// Takes scene coordinates from 0 to 1 and returns true only when onGroundMove has been called. The
// point handed on is the resolved one, which may differ from the request when that spot is
// blocked.
bool SceneGameInteraction::requestGroundMove(IslandSceneGridPoint point, IslandSceneMovementCause cause)
{
    if (!isActiveNormal()) {
        return false;
    }
    // The finite test is needed because NaN fails every range comparison and would slip through
    // them. A point such as (0.5, 1.2) is refused, not moved to the edge.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || point.x < 0 || point.x > 1 || point.y < 0
        || point.y > 1) {
        return false;
    }
    const QPointF canvas = _game.coordinateMapper()->sceneToWorld(point.x, point.y);
    const std::optional<IslandSceneGridPoint> resolved = walkabilityIndex()->resolve(canvas);
    if (!resolved || !_callbacks.onGroundMove) {
        return false;
    }
    _callbacks.onGroundMove(*resolved, cause);
    return true;
}

// Has no range check, unlike requestGroundMove: a tap on a blocked spot is resolved within 24
// rings of 4 px, so up to 96 px away. Beyond that the tap does nothing.
void SceneGameInteraction::walkAfterMiss(QPointF canvasPosition)
{
    if (!isActiveNormal()) {
        return;
    }
    const std::optional<QPointF> point = toSceneCanvas(canvasPosition);
    if (!point) {
        return;
    }
    const std::optional<IslandSceneGridPoint> resolved = walkabilityIndex()->resolve(*point);
    if (resolved && _callbacks.onGroundMove) {
        _callbacks.onGroundMove(*resolved, IslandSceneMovementCause::direct);
    }
}

SceneInteractiveHoverTransition SceneGameInteraction::setHovered(std::optional<SceneHitTarget> target)
{
    // The previous target must be read before the write. The current one is read back from the
    // game, so the transition reports what the game now holds.
    SceneInteractiveHoverTransition transition{.previous = _game.hoveredTarget()};
    _game.setHoveredTarget(std::move(target));
    transition.current = _game.hoveredTarget();
    return transition;
}

SceneInteractiveHoverTransition SceneGameInteraction::updateHover(QPointF canvasPosition)
{
    if (!isActiveNormal()) {
        return clearHover();
    }
    const std::optional<QPointF> point = toSceneCanvas(canvasPosition);
    // A position without a scene point sets an empty target, so the former hover does not linger.
    return setHovered(point ? normalHitIndex()->hitTest(*point) : std::nullopt);
}
