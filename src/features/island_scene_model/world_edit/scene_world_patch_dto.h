#pragma once

#include "features/island_scene_model/world_edit/scene_world_edit_remote_data_source.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <cstdint>

// Strict readers of the service's scene-patch answers. Each throws FormatError at the first
// deviation: a key more or less, another status, island, patch, plan revision or operation list, a
// preview or validation that is not valid with low risk.

// The create answer's data ({"patch"}) of a draft made on islandId with the sent canonical
// operations.
[[nodiscard]] SceneWorldPatchMutationDto decodeSceneWorldCreatedPatchData(const nlohmann::ordered_json &data,
                                                                          const QString &islandId,
                                                                          std::int64_t expectedPlanRevision,
                                                                          const nlohmann::ordered_json &sentOperations);

// The commit answer's data ({"patch", "version"}) of patchId.
[[nodiscard]] SceneWorldPatchMutationDto decodeSceneWorldCommittedPatchData(const nlohmann::ordered_json &data,
                                                                            const QString &patchId,
                                                                            std::int64_t expectedPlanRevision);
