#pragma once

#include "features/island_scene_model/catalogue/scene_assets_envelope_dto.h"
#include "features/island_scene_model/domain/scene_assets_repository.h"

#include <memory>

class VantrelApiClient;

// GET /scene-assets?types=<types joined by ",">[&cursor=<cursor>], form-encoded. A malformed page
// fails with INVALID_SCENE_ASSETS_DATA (kind invalidResponse, the format error's message).
class HttpSceneAssetsRemoteDataSource final : public SceneAssetsRemoteDataSource {
public:
    explicit HttpSceneAssetsRemoteDataSource(std::shared_ptr<VantrelApiClient> client);

    [[nodiscard]] QCoro::Task<SceneAssetsEnvelopeDto> listSceneAssets(
        std::shared_ptr<ApiAccessTokenSupplier> accessTokenSupplier, std::optional<QString> cursor,
        QStringList types) override;

    // "/scene-assets?types=...[&cursor=...]": everything but letters, digits and - . _ ~ escaped.
    [[nodiscard]] static QString pathFor(const std::optional<QString> &cursor, const QStringList &types);

private:
    std::shared_ptr<VantrelApiClient> _client;
};
