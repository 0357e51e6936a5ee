#pragma once

#include "features/island_scene_model/world_edit/scene_world_edit_repository.h"

#include <memory>

class AuthTokenStorage;
class SceneWorldEditRemoteDataSource;

// The world-edit repository over the HTTP data source, with the stored access token of each call
// (NO_STORED_SESSION before any request when there is none) and the check, after the call, that
// the signed-in account did not change meanwhile (AUTH_CONTEXT_CHANGED).
class ApiSceneWorldEditRepository final : public SceneWorldEditRepository {
public:
    ApiSceneWorldEditRepository(std::shared_ptr<SceneWorldEditRemoteDataSource> remote,
                                std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<SceneWorldCreatedPatch> createPatch(QString islandId, std::int64_t expectedPlanRevision,
                                                    SceneMutationContextPtr context,
                                                    nlohmann::ordered_json operations) override;
    // INVALID_SCENE_WORLD_EDIT_DATA when the answer carried no scene version for this context
    // (no meta, or the context was cancelled before it arrived).
    QCoro::Task<SceneWorldCommittedPatch> commitPatch(QString patchId, std::int64_t expectedPlanRevision,
                                                      SceneMutationContextPtr context) override;

private:
    std::shared_ptr<SceneWorldEditRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
