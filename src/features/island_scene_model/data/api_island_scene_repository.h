#pragma once

#include "features/island_scene_model/domain/island_scene_repository.h"

#include <memory>

class AuthTokenStorage;
class IslandSceneRemoteDataSource;
class SceneBundleDomainMemo;

// The scene bundle of an island for the signed-in account: the remote read under one access-token
// supplier, the transfer object mapped once (by identity) to its domain bundle. An account switch
// while the read ran fails it with AUTH_CONTEXT_CHANGED, even when the answer arrived.
class ApiIslandSceneRepository final : public IslandSceneRepository {
public:
    ApiIslandSceneRepository(std::shared_ptr<IslandSceneRemoteDataSource> remote,
                             std::shared_ptr<AuthTokenStorage> storage, std::shared_ptr<SceneBundleDomainMemo> memo);

    [[nodiscard]] QCoro::Task<IslandSceneFetchResult> fetchRevalidatedSceneBundle(QString islandId) override;

private:
    std::shared_ptr<IslandSceneRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _storage;
    std::shared_ptr<SceneBundleDomainMemo> _memo;
};
