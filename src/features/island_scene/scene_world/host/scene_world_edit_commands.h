#pragma once

// What the shell's world editing sends to the page: the terrain stroke of an edit tool, and the
// host identity an edit export fence names. Every edit command of the session is bound to such a
// fence; one whose fence is no longer the session's identity is not sent at all (the session's
// setEditingActive, discardEdit, undoEdit, the terrain strokes, previewPlacementMove,
// acknowledgeCommittedPlan, exportEditPreview and retryTerrainPreview).

#include "features/island_scene_model/world_edit/scene_world_edit_export.h"
#include "features/island_scene/scene_world/host/scene_world_host_identity.h"

#include <QString>

#include <optional>

struct SceneWorldTerrainStroke final {
    QString tool; // "raise", "lower", "flatten", "grass" or "sand"
    int radius = 0;
    std::optional<int> steps;
    std::optional<int> elevationSteps;

    bool operator==(const SceneWorldTerrainStroke &) const = default;
};

// The stroke of an edit tool on a cell of the given elevation; none for any other tool (the move
// tool too). Flatten keeps the touched cell's elevation, in half steps rounded half away from zero.
[[nodiscard]] std::optional<SceneWorldTerrainStroke> sceneWorldTerrainStrokeForTool(const QString &tool,
                                                                                  double elevation);

// The identity a fence names: the actor from its host owner, the plan revision from its expected one.
[[nodiscard]] SceneWorldHostIdentity sceneWorldHostIdentityFromFence(const SceneWorldEditExportFence &fence);
