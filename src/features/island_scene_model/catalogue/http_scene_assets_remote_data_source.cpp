/*
 * Fetches one page of scene assets through the API client and decodes it, turning a malformed
 * payload into an `ApiFailure`.
 */
#include "features/island_scene_model/catalogue/http_scene_assets_remote_data_source.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "shared/errors/format_error.h"

#include <QUrl>

namespace {

// Percent-encoding yields only ASCII bytes, so reading them as Latin-1 loses nothing.
QString formEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

HttpSceneAssetsRemoteDataSource::HttpSceneAssetsRemoteDataSource(std::shared_ptr<VantrelApiClient> client)
    : _client(std::move(client))
{
}

QString HttpSceneAssetsRemoteDataSource::pathFor(const std::optional<QString> &cursor, const QStringList &types)
{
    // The joined list is encoded as one value, commas included: "tree" and "rock" become
    // `types=tree%2Crock`. An empty list still sends `types=`.
    QString path = QStringLiteral("/scene-assets?types=") + formEncoded(types.join(QLatin1Char(',')));
    // An empty cursor is left out just like a missing one, which asks for the first page.
    if (cursor && !cursor->isEmpty())
        path += QStringLiteral("&cursor=") + formEncoded(*cursor);
    return path;
}

QCoro::Task<SceneAssetsEnvelopeDto> HttpSceneAssetsRemoteDataSource::listSceneAssets(
    std::shared_ptr<ApiAccessTokenSupplier> accessTokenSupplier, std::optional<QString> cursor, QStringList types)
{
    // A copy in the coroutine frame keeps the client alive across the await.
    const auto client = _client;
    VantrelApiClient::Decode<SceneAssetsEnvelopeDto> decode = decodeSceneAssetsEnvelopeDto;
    // Only `FormatError` is caught here; other errors, such as the client's own failures, pass to
    // the caller unchanged.
    auto page = co_await async::attempt<FormatError>(client->getData<SceneAssetsEnvelopeDto>(
        pathFor(cursor, types), std::move(accessTokenSupplier), std::move(decode)));
    if (const FormatError *error = page.failure()) {
        throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_SCENE_ASSETS_DATA"),
                         QString::fromUtf8(error->what()));
    }
    co_return std::move(page).value();
}
