#pragma once

// The game's answers to "what is under this canvas position": the object (any object, as build
// mode picks) and the island ground point. Positions are canvas-local and already unprojected
// through the presentation transform; a canvas without a size has no answer.

#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QPointF>
#include <QSizeF>

#include <optional>

[[nodiscard]] std::optional<IslandSceneMetrics> sceneMetricsForCanvas(const std::optional<QSizeF> &canvasSize);
[[nodiscard]] std::optional<IslandSceneGridPoint> sceneGridPointFromLocal(const std::optional<QSizeF> &canvasSize,
                                                                          const QPointF &position);
[[nodiscard]] std::optional<SceneHitTarget> buildSceneHitTargetAt(const QPointF &position,
                                                                  const std::optional<QSizeF> &canvasSize,
                                                                  const IslandSceneViewModel &model);
// Through the transform clamped as the game draws it, so a pick lands where the user sees the
// object; without a laid-out canvas the position is returned unchanged, and a point or transform
// that cannot be inverted (not finite, zoom not positive) gives none.
[[nodiscard]] std::optional<QPointF> sceneUnprojectLocal(const QPointF &position, const std::optional<QSizeF> &canvasSize,
                                          const ScenePresentationTransform &presentation);
// Only for a voice-room target: the first room with its id.
[[nodiscard]] std::optional<IslandSceneVoiceRoom> selectedVoiceRoomFor(const IslandSceneViewModel &model,
                                                                       const std::optional<SceneHitTarget> &target);
