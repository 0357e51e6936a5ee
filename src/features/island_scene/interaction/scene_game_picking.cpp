/*
 * Turns canvas-local positions into island points, hit objects or a copied voice room, for a
 * canvas that may not have a size yet. The three position queries share sceneMetricsForCanvas as
 * their gate, so they agree on which canvas sizes are usable. Nothing is kept between calls, and
 * each object query builds its own mapper and hit index.
 */
#include "features/island_scene/interaction/scene_game_picking.h"

#include "features/island_scene/interaction/scene_interaction_dispatcher.h"
#include "features/island_scene/interaction/scene_normal_interaction_coordinator.h"

#include <cmath>

std::optional<IslandSceneMetrics> sceneMetricsForCanvas(const std::optional<QSizeF> &canvasSize)
{
    // The negated comparisons reject a NaN size along with zero and negative ones; infinity passes
    // them, hence the isfinite tests.
    if (!canvasSize || !(canvasSize->width() > 0) || !(canvasSize->height() > 0) || !std::isfinite(canvasSize->width())
        || !std::isfinite(canvasSize->height())) {
        return std::nullopt;
    }
    return islandSceneMetricsForSize(*canvasSize);
}

std::optional<IslandSceneGridPoint> sceneGridPointFromLocal(const std::optional<QSizeF> &canvasSize,
                                                            const QPointF &position)
{
    const auto metrics = sceneMetricsForCanvas(canvasSize);
    if (!metrics || !std::isfinite(position.x()) || !std::isfinite(position.y())) {
        return std::nullopt;
    }
    const SceneCoordinateMapper mapper(*metrics);
    // A point off the island gives none; it is not clamped to the nearest ground.
    if (!mapper.isInsideIsland(position)) {
        return std::nullopt;
    }
    return mapper.worldToScene(position);
}

std::optional<SceneHitTarget> buildSceneHitTargetAt(const QPointF &position, const std::optional<QSizeF> &canvasSize,
                                                    const IslandSceneViewModel &model)
{
    const auto metrics = sceneMetricsForCanvas(canvasSize);
    if (!metrics) {
        return std::nullopt;
    }
    return SceneInteractionDispatcher(std::make_shared<const SceneCoordinateMapper>(*metrics)).hitTest(model, position);
}

std::optional<QPointF> sceneUnprojectLocal(const QPointF &position, const std::optional<QSizeF> &canvasSize,
                                           const ScenePresentationTransform &presentation)
{
    if (!sceneMetricsForCanvas(canvasSize)) {
        return position;
    }
    // The metrics check above also guarantees that canvasSize holds a value, which this
    // dereference relies on.
    return presentation.unprojectForPicking(position, *canvasSize);
}

std::optional<IslandSceneVoiceRoom> selectedVoiceRoomFor(const IslandSceneViewModel &model,
                                                         const std::optional<SceneHitTarget> &target)
{
    if (!target || target->kind != SceneObjectKind::voiceRoom) {
        return std::nullopt;
    }
    const IslandSceneVoiceRoom *room = SceneNormalInteractionCoordinator::voiceRoomForId(model, target->id);
    // Copies the room out of the model, so the result does not depend on the model's lifetime.
    return room ? std::optional(*room) : std::nullopt;
}
