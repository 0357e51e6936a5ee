#pragma once

#include "features/island_scene/domain/island_scene_repository.h"

#include <memory>

class AuthTokenStorage;
class VantrelApiClient;

// GET /islands/{islandId}/scene-bundle?schemaVersion=2 for the signed-in account, decoded and
// mapped to the domain bundle; every answered fetch gets a new receipt.
class ApiIslandSceneRepository final : public IslandSceneRepository {
public:
    ApiIslandSceneRepository(std::shared_ptr<VantrelApiClient> client, std::shared_ptr<AuthTokenStorage> storage);

    [[nodiscard]] QCoro::Task<IslandSceneFetchResult> fetchRevalidatedSceneBundle(QString islandId) override;

private:
    std::shared_ptr<VantrelApiClient> _client;
    std::shared_ptr<AuthTokenStorage> _storage;
};
