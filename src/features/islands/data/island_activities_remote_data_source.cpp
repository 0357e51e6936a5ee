/*
 * Fetches one page of an island's activity feed and decodes it with an error code of its own.
 */
#include "features/islands/data/island_activities_remote_data_source.h"

#include "core/network/api_data_decoder.h"
#include "core/network/vantrel_api_client.h"
#include "shared/json/json.h"

HttpIslandActivitiesRemoteDataSource::HttpIslandActivitiesRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

QCoro::Task<IslandActivityListDto> HttpIslandActivitiesRemoteDataSource::getActivities(Supplier supplier,
                                                                                      QString islandId)
{
    // Keeps the client alive in the coroutine frame should this object be destroyed during the
    // request.
    const auto api = _api;
    VantrelApiClient::GetOptions options;
    // The page size is fixed and no cursor is sent, so the caller cannot choose either.
    options.queryParameters.append({QStringLiteral("limit"), QStringLiteral("30")});
    const auto decode = apiDataDecoder<IslandActivityListDto>(QStringLiteral("INVALID_ISLAND_ACTIVITY_DATA"));
    co_return co_await api->getData<IslandActivityListDto>(
        QStringLiteral("/islands/") + apiPathSegment(islandId) + QStringLiteral("/activities"), supplier, decode,
        std::move(options));
}
