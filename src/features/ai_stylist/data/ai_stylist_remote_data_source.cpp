/*
 * Sends the stylist's two requests over the API client. plan() and preview() differ just in the
 * last path segment and the answer type; both hand over to post(), which attaches the body and a
 * decoder for that type.
 */
#include "features/ai_stylist/data/ai_stylist_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "shared/json/json.h"

namespace {

const QString invalidData = QStringLiteral("INVALID_AI_STYLE_DATA");

// The island id goes through apiPathSegment() because it becomes part of the path; the leaf is a
// Latin-1 literal. For an id "a1" and the leaf "plan" the path is /islands/a1/ai-style/plan.
QString stylePath(const QString &islandId, const char *leaf)
{
    return QStringLiteral("/islands/") + apiPathSegment(islandId) + QStringLiteral("/ai-style/") + QLatin1String(leaf);
}

// A malformed answer becomes INVALID_AI_STYLE_DATA with the reader's message; an ApiFailure and
// any other error pass as they are.
template <typename Dto>
QCoro::Task<Dto> post(std::shared_ptr<VantrelApiClient> api, QString path, VantrelApiClient::Supplier supplier, Json body)
{
    // The parameters of this coroutine are taken by value because its callers return the task
    // without awaiting it; references to their locals would dangle.
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    co_return co_await api->postData<Dto>(std::move(path), std::move(supplier), apiDataDecoder<Dto>(invalidData),
                                          std::move(options));
}

} // namespace

HttpAiStylistRemoteDataSource::HttpAiStylistRemoteDataSource(std::shared_ptr<VantrelApiClient> api) : _api(std::move(api))
{
}

QCoro::Task<AiStylePlansResponseDto> HttpAiStylistRemoteDataSource::plan(Supplier supplier, Json body, QString islandId)
{
    return post<AiStylePlansResponseDto>(_api, stylePath(islandId, "plan"), std::move(supplier), std::move(body));
}

QCoro::Task<AiStylePreviewResponseDto> HttpAiStylistRemoteDataSource::preview(Supplier supplier, Json body,
                                                                             QString islandId)
{
    return post<AiStylePreviewResponseDto>(_api, stylePath(islandId, "preview"), std::move(supplier), std::move(body));
}
