#pragma once

// The road from a scene bundle and growth profile to the render model: the dual read that checks
// the scene graph against the legacy object lists, and the mapping to IslandSceneViewModel.
//
// The legacy lists stay the source of every item; the scene graph adds its per-object
// capabilities and interactions only when the dual read found it consistent. Its protected zones
// count whenever it is present.

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QSet>

struct IslandGrowthProfile;
struct SceneBundle;
struct SceneGraph;

enum class SceneGraphDualReadStatus { unavailable, consistent, mismatch };

enum class SceneGraphDualReadIssue {
    duplicateLegacyId,
    duplicateGraphId,
    idMismatch,
    kindMismatch,
    transformMismatch,
    interactionMismatch,
};

[[nodiscard]] QString sceneGraphDualReadStatusName(SceneGraphDualReadStatus status);
[[nodiscard]] QString sceneGraphDualReadIssueName(SceneGraphDualReadIssue issue);

struct SceneGraphDualReadDiagnostic final {
    SceneGraphDualReadStatus status = SceneGraphDualReadStatus::unavailable;
    QSet<SceneGraphDualReadIssue> issues;
    int legacyObjectCount = 0;
    int sceneGraphObjectCount = 0;
};

struct IslandSceneRenderModel final {
    IslandSceneViewModelPtr viewModel;
    SceneGraphDualReadDiagnostic diagnostic;
};

[[nodiscard]] SceneGraphDualReadDiagnostic evaluateSceneGraphDualRead(const SceneBundle &bundle);

// zoneGraph supplies the protected zones, objectGraph the per-object capabilities and interactions.
[[nodiscard]] IslandSceneViewModelPtr mapSceneBundleToViewModel(const SceneBundle &bundle,
                                                                const IslandGrowthProfile *growth,
                                                                const SceneGraph *zoneGraph,
                                                                const SceneGraph *objectGraph);

// Both none, or equal in enabled, action, label and panel.
[[nodiscard]] bool sameSceneInteraction(const std::optional<SceneInteraction> &a,
                                        const std::optional<SceneInteraction> &b);
