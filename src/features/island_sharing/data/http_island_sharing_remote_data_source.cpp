/*
 * Turns each sharing call into one HTTP request and its answer into a domain value. A method takes
 * its path from linkPath on the owner's side or codePath on the visitor's side, adds a body or
 * query where the endpoint takes one, and hands the client a decoder built on the
 * IslandSharingDtos readers; disabling alone decodes nothing. The methods are coroutines that copy
 * the client pointer first and own their arguments, so a suspended call does not depend on the
 * caller's variables.
 */
#include "features/island_sharing/data/http_island_sharing_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_sharing/data/island_sharing_dtos.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <QUrl>

namespace {

// Reading, ensuring and disabling use this path with GET, PUT and DELETE; rotating posts to
// "/rotate" below it.
QString linkPath(const QString &islandId)
{
    return QStringLiteral("/islands/") + apiPathSegment(islandId) + QStringLiteral("/share-link");
}

// The base for preview, accept and connection status. The code is used as given; its case is not
// normalized here.
QString codePath(const QString &code)
{
    return QStringLiteral("/island-share-links/") + apiPathSegment(code);
}

// For answers that must carry a link: a null shareLink fails in the reader, whereas
// getCurrentShareLink takes it as none.
IslandShareLink requiredLink(const Json &data)
{
    return IslandSharingDtos::shareLink(wire::field(wire::asMap(data), "shareLink"));
}

} // namespace

HttpIslandSharingRemoteDataSource::HttpIslandSharingRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

QCoro::Task<std::optional<IslandShareLink>> HttpIslandSharingRemoteDataSource::getCurrentShareLink(Supplier supplier,
                                                                                                  QString islandId)
{
    // The frame's own reference keeps the client alive even if this data source is destroyed while
    // the request is pending.
    const auto api = _api;
    const auto decode = apiDataDecoder<std::optional<IslandShareLink>>([](const Json &data) -> std::optional<IslandShareLink> {
        const Json &link = wire::field(wire::asMap(data), "shareLink");
        // Having no link is a normal answer: {"shareLink": null} gives none, while an object
        // without a code still fails in the reader.
        if (!link.is_object())
            return std::nullopt;
        return IslandSharingDtos::shareLink(link);
    });
    co_return co_await api->getData<std::optional<IslandShareLink>>(linkPath(islandId), supplier, decode);
}

QCoro::Task<IslandShareLink> HttpIslandSharingRemoteDataSource::ensureCurrentShareLink(Supplier supplier,
                                                                                      bool allowConnection,
                                                                                      QString islandId)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<IslandShareLink>(requiredLink);
    Json body = Json::object();
    // Written for false as well as true, so the request states the choice either way.
    body["allowConnection"] = allowConnection;
    co_return co_await api->putData<IslandShareLink>(linkPath(islandId), supplier, std::move(body), decode);
}

QCoro::Task<IslandShareLink> HttpIslandSharingRemoteDataSource::rotateCurrentShareLink(Supplier supplier,
                                                                                      bool allowConnection,
                                                                                      QString islandId)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    Json body = Json::object();
    body["allowConnection"] = allowConnection;
    options.body = std::move(body);
    const auto decode = apiDataDecoder<IslandShareLink>(requiredLink);
    co_return co_await api->postData<IslandShareLink>(linkPath(islandId) + QStringLiteral("/rotate"), supplier, decode,
                                                      std::move(options));
}

QCoro::Task<void> HttpIslandSharingRemoteDataSource::disableCurrentShareLink(Supplier supplier, QString islandId)
{
    const auto api = _api;
    VantrelApiClient::DeleteOptions options;
    // Delete takes its supplier through the options. The answer is dropped undecoded, so success
    // means only that the awaited call did not throw.
    options.accessTokenSupplier = std::move(supplier);
    (void)co_await api->deleteJson(linkPath(islandId), std::move(options));
}

QCoro::Task<IslandShareLinkPreview> HttpIslandSharingRemoteDataSource::getShareLinkPreview(Supplier supplier, QString code)
{
    const auto api = _api;
    const auto decode = apiDataDecoder<IslandShareLinkPreview>([](const Json &data) {
        return IslandSharingDtos::preview(wire::field(wire::asMap(data), "shareLink"));
    });
    co_return co_await api->getData<IslandShareLinkPreview>(codePath(code), supplier, decode);
}

QCoro::Task<IslandShareAcceptResult> HttpIslandSharingRemoteDataSource::acceptShareLink(
    Supplier supplier, QString code, IslandShareMode mode, std::optional<QString> sourceIslandId)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    Json body = Json::object();
    body["mode"] = apiValue(mode).toStdString();
    // An absent and an empty source island are treated alike: the key is left out, and a visitor
    // accept without one sends just {"mode":"VISITOR"}.
    if (sourceIslandId && !sourceIslandId->isEmpty())
        body["sourceIslandId"] = sourceIslandId->toStdString();
    options.body = std::move(body);
    const auto decode = apiDataDecoder<IslandShareAcceptResult>(IslandSharingDtos::acceptResult);
    co_return co_await api->postData<IslandShareAcceptResult>(codePath(code) + QStringLiteral("/accept"), supplier, decode,
                                                              std::move(options));
}

QCoro::Task<bool> HttpIslandSharingRemoteDataSource::getShareConnectionStatus(Supplier supplier, QString code,
                                                                             QString sourceIslandId)
{
    const auto api = _api;
    VantrelApiClient::GetOptions options;
    // The source island travels in the query and is appended even when empty, unlike in
    // acceptShareLink.
    options.queryParameters.append({QStringLiteral("sourceIslandId"), sourceIslandId});
    const auto decode = apiDataDecoder<bool>(IslandSharingDtos::connectionStatus);
    co_return co_await api->getData<bool>(codePath(code) + QStringLiteral("/connection-status"), supplier, decode,
                                          std::move(options));
}
