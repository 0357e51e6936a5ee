#pragma once

// The exact preview requests of build mode: a palette asset dropped on a point of the island, or
// an edit of an object already placed in the scene-world projection. None when no request can be
// made (no kind for the asset, an object without an editable placement, a view model that is not
// the fence's world).

#include "features/island_scene/interaction/island_scene_build_commands.h"
#include "features/island_scene_model/render/island_scene_placeable_catalog.h"
#include "features/island_scene_model/render/island_scene_view_model.h"
#include "features/island_scene/scene_world/host/scene_world_construction_preview.h"

#include <cstdint>
#include <optional>

// A new object: the centre at the point (x and y 0 ... 1 across the island), rotated by `rotation`
// degrees (180 for buildings and voice rooms, 0 for decorations when none is given).
[[nodiscard]] std::optional<SceneWorldBusinessPreviewRequest>
sceneWorldPreviewForNew(const IslandScenePlaceableAsset &asset, IslandSceneGridPoint point,
                        const SceneWorldEditExportFence &fence, std::int64_t inputSequence,
                        std::optional<double> rotation = std::nullopt);

// An edit of a placed object: what the update changes over the object's placement in the view
// model's projection (a raw building size rescales the placement by the building's own size).
[[nodiscard]] std::optional<SceneWorldBusinessPreviewRequest>
sceneWorldPreviewForUpdate(const IslandSceneViewModel &model, const IslandSceneObjectUpdate &update,
                           const SceneWorldEditExportFence &fence, std::int64_t inputSequence);
