/*
 * Declares the implementation of the saved-versions repository that talks to the API client. Its
 * methods return QCoro tasks, which the caller awaits for the result or the failure. The object
 * holds nothing but the shared client and the token storage, so it caches no answers and keeps no
 * state between calls.
 */
#pragma once

#include "features/island_scene/scene_patches/domain/island_scene_saved_versions_repository.h"

#include <memory>

// Forward declarations are enough, as this header only holds and passes std::shared_ptr to these
// types.
class AuthTokenStorage;
class VantrelApiClient;

// The saved-version paths under /islands/{islandId}/scene-world/, each call made with the stored
// token and checked against the signed-in principal once it succeeded.
class ApiIslandSceneSavedVersionsRepository final : public IslandSceneSavedVersionsRepository {
public:
    ApiIslandSceneSavedVersionsRepository(std::shared_ptr<VantrelApiClient> api, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<QList<IslandSceneSavedVersion>> savedVersions(QString islandId) override;
    QCoro::Task<QList<IslandSceneSavedVersionRequest>> savedVersionRequests(QString islandId) override;
    QCoro::Task<IslandSceneSavedVersion> saveVersion(QString islandId, QString sceneVersionId, QString title) override;
    QCoro::Task<IslandSceneSavedVersionRequest> requestSavedVersion(QString islandId, QString sceneVersionId) override;
    // Covers both outcomes: `approve` false rejects the request.
    QCoro::Task<IslandSceneSavedVersionRequest> decideSavedVersionRequest(bool approve, QString islandId,
                                                                          QString requestId) override;
    QCoro::Task<void> removeSavedVersion(QString islandId, QString versionId) override;
    QCoro::Task<void> restoreSavedVersion(std::int64_t expectedPlanRevision, std::int64_t expectedSceneVersion,
                                          QString idempotencyKey, QString islandId, QString savedVersionId) override;

private:
    std::shared_ptr<VantrelApiClient> _api;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
