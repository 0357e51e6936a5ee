/*
 * Reads an island's activity feed under the stored sign-in and converts the received data to the
 * domain list once the principal check has passed.
 */
#include "features/islands/data/api_island_activities_repository.h"

#include "features/islands/data/island_activities_remote_data_source.h"
#include "core/network/stored_principal_call.h"

ApiIslandActivitiesRepository::ApiIslandActivitiesRepository(std::shared_ptr<IslandActivitiesRemoteDataSource> remote,
                                                             std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<IslandActivityList> ApiIslandActivitiesRepository::fetchActivities(QString islandId)
{
    // The local copy keeps the data source alive while the call is suspended, even if this
    // repository is destroyed meanwhile.
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const IslandActivityListDto dto = co_await whilePrincipalCurrent(supplier, remote->getActivities(supplier, islandId));
    co_return dto.toDomain();
}
