/*
 * Reads, creates and updates an island's buildings and decorations over HTTP through a shared
 * VantrelApiClient. Each method builds a path, picks a decoder and awaits one client call; nothing
 * is caught here, so a failure reaches whoever awaits the task. Lists decode straight into their
 * list DTOs, while a single item arrives in an envelope that is unwrapped first. The V2 writes use
 * the same paths and decoders as the plain ones and add the scene version, idempotency key, plan
 * revision and meta recorder of a mutation context.
 */
#include "features/islands/data/http_island_visual_state_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "shared/json/json.h"

namespace {

// One code is handed to the decoders of lists and single items alike, so the code alone does not
// tell which call received bad data.
const QString kInvalidData = QStringLiteral("INVALID_VISUAL_STATE_DATA");

QString islandPath(const QString &islandId, const char *collection)
{
    // The id is escaped so that it stays one segment: "a/b" with "buildings" gives
    // /islands/a%2Fb/buildings. The collection is appended as it is and read as Latin-1, so it
    // must be a plain literal that needs no escaping.
    return QStringLiteral("/islands/") + apiPathSegment(islandId) + QLatin1Char('/') + QLatin1String(collection);
}

QString itemPath(const QString &islandId, const char *collection, const QString &itemId)
{
    // The item id is escaped separately from the island id: "7" and "x y" give
    // /islands/7/buildings/x%20y. Escaping the joined path instead would also encode its slashes.
    return islandPath(islandId, collection) + QLatin1Char('/') + apiPathSegment(itemId);
}

IslandBuildingDto buildingOf(const Json &data)
{
    // The envelope is a temporary, so its building has to leave by value; a reference to it would
    // dangle after the return.
    return IslandBuildingEnvelopeDto::fromJson(data).building;
}

IslandDecorationDto decorationOf(const Json &data)
{
    return IslandDecorationEnvelopeDto::fromJson(data).decoration;
}

std::function<IslandBuildingDto(const Json &)> buildingDecoder()
{
    // Wrapping the free function lets std::function deduce its signature, IslandBuildingDto(const
    // Json &). It gives the decoder a reader that unwraps the envelope, which the list methods do
    // without.
    return apiDataDecoder<IslandBuildingDto>(std::function(buildingOf), kInvalidData);
}

std::function<IslandDecorationDto(const Json &)> decorationDecoder()
{
    // Counterpart of buildingDecoder: the two differ in envelope and result type, so a create or
    // update must pick the one that matches its collection.
    return apiDataDecoder<IslandDecorationDto>(std::function(decorationOf), kInvalidData);
}

// A scene mutation's options: the body with the plan revision the context expects, and the
// context's recorder of the response's meta.
template <typename Options>
Options sceneMutationOptions(const SceneMutationContextPtr &context, const Json &body)
{
    // Options can be any default-constructible type with body and onMeta members, which is how the
    // POST and PATCH writes share this step. The context is dereferenced without a check and must
    // not be null.
    Options options;
    // The context works on the finished body, and its return value is what gets sent; later
    // changes to the caller's own Json would not reach the request.
    options.body = context->withExpectedPlanRevision(body);
    options.onMeta = context->metaRecorder();
    return options;
}

} // namespace

HttpIslandVisualStateRemoteDataSource::HttpIslandVisualStateRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

QCoro::Task<IslandBuildingsDto> HttpIslandVisualStateRemoteDataSource::getBuildings(Supplier supplier, QString islandId)
{
    // The local copy lives in the coroutine frame and keeps the client alive while the request is
    // suspended, even if this data source is destroyed meanwhile. Nothing after the await touches
    // a member. The other methods copy it for the same reason.
    const auto api = _api;
    const auto decode = apiDataDecoder<IslandBuildingsDto>(kInvalidData);
    co_return co_await api->getData<IslandBuildingsDto>(islandPath(islandId, "buildings"), supplier, decode);
}

QCoro::Task<IslandDecorationsDto> HttpIslandVisualStateRemoteDataSource::getDecorations(Supplier supplier,
                                                                                       QString islandId)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<IslandDecorationsDto>(kInvalidData);
    co_return co_await api->getData<IslandDecorationsDto>(islandPath(islandId, "decorations"), supplier, decode);
}

QCoro::Task<IslandBuildingDto> HttpIslandVisualStateRemoteDataSource::createBuilding(Supplier supplier,
                                                                                    IslandBuildingPlacement placement)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    // The placement is serialised, not moved from, because its islandId is still needed for the
    // path below.
    options.body = placement.toJson();
    const auto decode = buildingDecoder();
    co_return co_await api->postData<IslandBuildingDto>(islandPath(placement.islandId, "buildings"), supplier, decode,
                                                        std::move(options));
}

QCoro::Task<IslandBuildingDto> HttpIslandVisualStateRemoteDataSource::createBuildingV2(
    Supplier supplier, SceneMutationContextPtr context, IslandBuildingPlacement placement)
{
    const auto api = _api;
    // The body and recorder travel in the options, whereas the scene version and idempotency key
    // are separate arguments of the client call. All four come from the same context, so they
    // describe one mutation.
    auto options = sceneMutationOptions<VantrelApiClient::SceneMutationOptions>(context, placement.toJson());
    const auto decode = buildingDecoder();
    co_return co_await api->postSceneMutationData<IslandBuildingDto>(
        islandPath(placement.islandId, "buildings"), supplier, decode, context->sceneVersion(),
        context->idempotencyKey(), std::move(options));
}

QCoro::Task<IslandDecorationDto> HttpIslandVisualStateRemoteDataSource::createDecoration(
    Supplier supplier, IslandDecorationPlacement placement)
{
    // Takes the path of createBuilding with the other collection and decoder; no scene version or
    // idempotency key is set on this route.
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = placement.toJson();
    const auto decode = decorationDecoder();
    co_return co_await api->postData<IslandDecorationDto>(islandPath(placement.islandId, "decorations"), supplier,
                                                          decode, std::move(options));
}

QCoro::Task<IslandDecorationDto> HttpIslandVisualStateRemoteDataSource::createDecorationV2(
    Supplier supplier, SceneMutationContextPtr context, IslandDecorationPlacement placement)
{
    const auto api = _api;
    auto options = sceneMutationOptions<VantrelApiClient::SceneMutationOptions>(context, placement.toJson());
    const auto decode = decorationDecoder();
    co_return co_await api->postSceneMutationData<IslandDecorationDto>(
        islandPath(placement.islandId, "decorations"), supplier, decode, context->sceneVersion(),
        context->idempotencyKey(), std::move(options));
}

QCoro::Task<IslandBuildingDto> HttpIslandVisualStateRemoteDataSource::updateBuilding(Supplier supplier,
                                                                                    IslandBuildingUpdate update)
{
    const auto api = _api;
    const auto decode = buildingDecoder();
    // An update needs both ids for its path, and its body goes to patchData as a direct argument,
    // where the creates place it in PostOptions.
    co_return co_await api->patchData<IslandBuildingDto>(itemPath(update.islandId, "buildings", update.buildingId),
                                                         supplier, update.toJson(), decode);
}

QCoro::Task<IslandBuildingDto> HttpIslandVisualStateRemoteDataSource::updateBuildingV2(Supplier supplier,
                                                                                      SceneMutationContextPtr context,
                                                                                      IslandBuildingUpdate update)
{
    const auto api = _api;
    // The patch call takes ScenePatchOptions instead of the SceneMutationOptions of the creates;
    // the shared template fills both in the same way.
    auto options = sceneMutationOptions<VantrelApiClient::ScenePatchOptions>(context, update.toJson());
    const auto decode = buildingDecoder();
    co_return co_await api->patchSceneMutationData<IslandBuildingDto>(
        itemPath(update.islandId, "buildings", update.buildingId), supplier, decode, context->sceneVersion(),
        context->idempotencyKey(), std::move(options));
}

QCoro::Task<IslandDecorationDto> HttpIslandVisualStateRemoteDataSource::updateDecoration(Supplier supplier,
                                                                                        IslandDecorationUpdate update)
{
    const auto api = _api;
    const auto decode = decorationDecoder();
    co_return co_await api->patchData<IslandDecorationDto>(
        itemPath(update.islandId, "decorations", update.decorationId), supplier, update.toJson(), decode);
}

QCoro::Task<IslandDecorationDto> HttpIslandVisualStateRemoteDataSource::updateDecorationV2(
    Supplier supplier, SceneMutationContextPtr context, IslandDecorationUpdate update)
{
    const auto api = _api;
    auto options = sceneMutationOptions<VantrelApiClient::ScenePatchOptions>(context, update.toJson());
    const auto decode = decorationDecoder();
    // The path names the decoration itself, for example /islands/7/decorations/9, while the
    // version and key still come from the context.
    co_return co_await api->patchSceneMutationData<IslandDecorationDto>(
        itemPath(update.islandId, "decorations", update.decorationId), supplier, decode, context->sceneVersion(),
        context->idempotencyKey(), std::move(options));
}
