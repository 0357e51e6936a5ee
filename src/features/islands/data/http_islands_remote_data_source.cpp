/*
 * Serves the island list, archipelago pages and snapshots, and creates, joins and renames islands,
 * through a shared VantrelApiClient. Each method assembles its query or JSON body, then awaits the
 * client with a decoder for the expected DTO. The snapshot read differs in two ways: it awaits a
 * second client call first, and it unwraps its result from a "snapshot" key. Failures are not
 * caught here.
 */
#include "features/islands/data/http_islands_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

HttpIslandsRemoteDataSource::HttpIslandsRemoteDataSource(std::shared_ptr<VantrelApiClient> api) : _api(std::move(api))
{
}

QString HttpIslandsRemoteDataSource::islandPath(const QString &islandId)
{
    // Escaping keeps an id such as "a/b" in one segment, /islands/a%2Fb, so a suffix like
    // /snapshot can be appended safely by the callers.
    return QStringLiteral("/islands/") + apiPathSegment(islandId);
}

QCoro::Task<MyIslandsDto> HttpIslandsRemoteDataSource::getMyIslands(Supplier supplier)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<MyIslandsDto>();
    co_return co_await api->getData<MyIslandsDto>(QStringLiteral("/users/me/islands"), supplier, decode);
}

// The edge pair comes before the node pair in the signature but after it in the query. Both pairs
// have the same types, so swapped arguments would still compile.
QCoro::Task<ArchipelagoSummaryDto> HttpIslandsRemoteDataSource::getArchipelagoPage(
    Supplier supplier, std::optional<QString> edgeCursor, std::int64_t edgeLimit, std::optional<QString> nodeCursor,
    std::int64_t nodeLimit)
{
    const auto api = _api;
    VantrelApiClient::GetOptions options;
    // Nodes and edges page independently. With limits 50 and 100 and no cursors the parameters are
    // nodeLimit=50, edgeLimit=100; a node cursor "n1" adds nodeCursor=n1 between them. Limits are
    // sent without a range check.
    options.queryParameters.append({QStringLiteral("nodeLimit"), QString::number(nodeLimit)});
    if (nodeCursor)
        options.queryParameters.append({QStringLiteral("nodeCursor"), *nodeCursor});
    options.queryParameters.append({QStringLiteral("edgeLimit"), QString::number(edgeLimit)});
    if (edgeCursor)
        options.queryParameters.append({QStringLiteral("edgeCursor"), *edgeCursor});
    const auto decode = apiDataDecoder<ArchipelagoSummaryDto>();
    co_return co_await api->getData<ArchipelagoSummaryDto>(QStringLiteral("/users/me/archipelago"), supplier, decode,
                                                           std::move(options));
}

// The entry call is awaited first, so if it throws, no snapshot request is sent. After that
// suspension the code uses only the local client, its parameters and the static islandPath, and so
// does not depend on this object still existing.
QCoro::Task<IslandSnapshotDto> HttpIslandsRemoteDataSource::getIslandSnapshot(Supplier supplier, QString islandId)
{
    const auto api = _api;
    // Only an authorised read may consume the sign-in's initial island entry; this platform has
    // no browser session to authorise it, so the hand-off is never taken here.
    const bool entryAuthorized = co_await api->authorizeInitialEntryRead();
    (void)entryAuthorized;
    // The DTO reader expects the inner object, so the lambda steps through "snapshot" before
    // handing the data on.
    const std::function<IslandSnapshotDto(const Json &)> read = [](const Json &data) {
        return IslandSnapshotDto::fromJson(wire::field(wire::asMap(data), "snapshot"));
    };
    const auto decode = apiDataDecoder<IslandSnapshotDto>(read);
    co_return co_await api->getData<IslandSnapshotDto>(islandPath(islandId) + QStringLiteral("/snapshot"), supplier,
                                                       decode);
}

QCoro::Task<IslandWriteResultDto> HttpIslandsRemoteDataSource::createIsland(Supplier supplier,
                                                                          std::optional<QString> description,
                                                                          QString joinPolicy, QString name,
                                                                          std::optional<QString> idempotencyKey)
{
    const auto api = _api;
    Json body = Json::object();
    body["name"] = name.toStdString();
    // An absent and an empty description are treated alike: the key is left out of the body. A
    // description of only spaces is not empty and is sent.
    if (description && !description->isEmpty())
        body["description"] = description->toStdString();
    body["joinPolicy"] = joinPolicy.toStdString();
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    // An absent key is passed on as absent; none is generated here.
    options.idempotencyKey = std::move(idempotencyKey);
    const auto decode = apiDataDecoder<IslandWriteResultDto>();
    co_return co_await api->postData<IslandWriteResultDto>(QStringLiteral("/islands"), supplier, decode,
                                                           std::move(options));
}

QCoro::Task<IslandWriteResultDto> HttpIslandsRemoteDataSource::joinIsland(Supplier supplier, QString inviteCode)
{
    const auto api = _api;
    Json body = Json::object();
    // Only the invite code identifies the island, so the path carries no id.
    body["inviteCode"] = inviteCode.toStdString();
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    const auto decode = apiDataDecoder<IslandWriteResultDto>();
    co_return co_await api->postData<IslandWriteResultDto>(QStringLiteral("/islands/join"), supplier, decode,
                                                           std::move(options));
}

QCoro::Task<IslandWriteResultDto> HttpIslandsRemoteDataSource::updateIsland(Supplier supplier, QString islandId,
                                                                          QString name)
{
    const auto api = _api;
    Json body = Json::object();
    // The patch body names just the field to change; other island settings are not part of the
    // request.
    body["name"] = name.toStdString();
    const auto decode = apiDataDecoder<IslandWriteResultDto>();
    co_return co_await api->patchData<IslandWriteResultDto>(islandPath(islandId), supplier, std::move(body), decode);
}
