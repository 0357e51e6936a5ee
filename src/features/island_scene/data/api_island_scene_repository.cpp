#include "features/island_scene/data/api_island_scene_repository.h"

#include "core/network/api_access_token_supplier.h"
#include "core/network/require_stored_access_token.h"
#include "core/network/vantrel_api_client.h"
#include "core/storage/auth_token_storage.h"
#include "features/island_scene/data/scene_bundle_data_decoder.h"

#include <QUrl>

namespace {

// By value: the projection, most of the bundle's bytes, is moved into its snapshot, not copied.
SceneBundleDto decodeBundle(Json data)
{
    return decodeSceneBundleData(std::move(data));
}

} // namespace

ApiIslandSceneRepository::ApiIslandSceneRepository(std::shared_ptr<VantrelApiClient> client,
                                                   std::shared_ptr<AuthTokenStorage> storage)
    : _client(std::move(client)), _storage(std::move(storage))
{
}

QCoro::Task<IslandSceneFetchResult> ApiIslandSceneRepository::fetchRevalidatedSceneBundle(QString islandId)
{
    auto client = _client;
    auto storage = _storage;
    auto supplier = ApiAccessTokenSupplier::create([storage] { return requireStoredAccessToken(storage); });
    const QString path = QStringLiteral("/islands/") + QString::fromLatin1(QUrl::toPercentEncoding(islandId))
                         + QStringLiteral("/scene-bundle");
    ApiGetOptions options;
    options.queryParameters = {{QStringLiteral("schemaVersion"), QStringLiteral("2")}};
    VantrelApiClient::Decode<SceneBundleDto> decode = decodeBundle;
    std::optional<SceneBundleDto> dto;
    try {
        dto = co_await client->getData<SceneBundleDto>(path, supplier, std::move(decode), std::move(options));
    } catch (...) {
        supplier->ensureCurrent();
        throw;
    }
    supplier->ensureCurrent();
    IslandSceneFetchResult result;
    result.bundle = std::make_shared<const SceneBundle>(dto->toDomain());
    result.receipt = std::make_shared<int>(0);
    co_return result;
}
