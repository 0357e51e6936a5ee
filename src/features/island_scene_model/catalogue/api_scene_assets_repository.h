#pragma once

#include "features/island_scene_model/domain/scene_assets_repository.h"

#include <memory>

class AuthTokenStorage;

// Follows the catalogue's pages (at most 100) under one access-token supplier, so that every page
// is read for the same signed-in account; a service that answers the cursor it was sent ends the
// listing instead of looping.
class ApiSceneAssetsRepository final : public SceneAssetsRepository {
public:
    static constexpr int maxPages = 100;

    ApiSceneAssetsRepository(std::shared_ptr<SceneAssetsRemoteDataSource> remote,
                             std::shared_ptr<AuthTokenStorage> storage);

    [[nodiscard]] QCoro::Task<SceneAssetsResult> listSceneAssets(QStringList types) override;

private:
    std::shared_ptr<SceneAssetsRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _storage;
};
