#pragma once

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>

// A draft scene patch the service created from a world edit.
struct SceneWorldCreatedPatch {
    QString patchId;
    QString islandId;
    std::int64_t expectedPlanRevision = 0;

    friend bool operator==(const SceneWorldCreatedPatch &, const SceneWorldCreatedPatch &) = default;
};

// A committed scene patch and the scene version its commit produced.
struct SceneWorldCommittedPatch {
    QString patchId;
    QString islandId;
    std::int64_t expectedPlanRevision = 0;
    std::int64_t resultingSceneVersion = 0;

    friend bool operator==(const SceneWorldCommittedPatch &, const SceneWorldCommittedPatch &) = default;
};

// The two service steps of a world edit, each run as a versioned write of the island's scene
// mutation pipeline with its context. Failures are ApiFailure values; an answer that does not
// match the request is INVALID_SCENE_WORLD_EDIT_DATA.
class SceneWorldEditRepository {
public:
    virtual ~SceneWorldEditRepository() = default;

    // `operations`: a JSON list of edit operations, sent in their canonical form.
    [[nodiscard]] virtual QCoro::Task<SceneWorldCreatedPatch> createPatch(QString islandId,
                                                                          std::int64_t expectedPlanRevision,
                                                                          SceneMutationContextPtr context,
                                                                          nlohmann::ordered_json operations) = 0;
    [[nodiscard]] virtual QCoro::Task<SceneWorldCommittedPatch> commitPatch(QString patchId,
                                                                            std::int64_t expectedPlanRevision,
                                                                            SceneMutationContextPtr context) = 0;
};
