#pragma once

#include "features/island_scene_model/world_edit/scene_world_edit_remote_data_source.h"

#include <memory>

class VantrelApiClient;

// The scene-patch calls over the API client's scene-mutation writes: the context's idempotency
// key and expected scene version go with each request and its meta recorder reads the answer's
// meta. A format error of the answer becomes INVALID_SCENE_WORLD_EDIT_DATA; the caller's
// operations are read and made canonical before anything is sent (their format error is raised
// as it is).
class HttpSceneWorldEditRemoteDataSource final : public SceneWorldEditRemoteDataSource {
public:
    explicit HttpSceneWorldEditRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    QCoro::Task<SceneWorldPatchMutationDto> createPatch(QString islandId, std::int64_t expectedPlanRevision,
                                                        SceneMutationContextPtr context,
                                                        nlohmann::ordered_json operations, Supplier supplier) override;
    QCoro::Task<SceneWorldPatchMutationDto> commitPatch(QString patchId, std::int64_t expectedPlanRevision,
                                                        SceneMutationContextPtr context, Supplier supplier) override;

private:
    std::shared_ptr<VantrelApiClient> _api;
};
