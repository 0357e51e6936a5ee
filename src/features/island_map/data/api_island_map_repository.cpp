/*
 * Fetches the map with the stored sign-in and unwraps it from the response.
 */
#include "features/island_map/data/api_island_map_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/island_map/data/http_island_map_remote_data_source.h"

ApiIslandMapRepository::ApiIslandMapRepository(std::shared_ptr<IslandMapRemoteDataSource> remote,
                                               std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<IslandMap> ApiIslandMapRepository::fetchIslandMap()
{
    // Held in the coroutine's frame, so the source outlives the wait even if the repository does
    // not; request and principal check share one supplier.
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    auto response = co_await whilePrincipalCurrent(supplier, remote->getIslandMap(supplier));
    co_return std::move(response).map;
}
