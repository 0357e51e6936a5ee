/*
 * Reads growth by pairing the remote source with a supplier over the stored token, then hands on
 * the domain profile.
 */
#include "features/island_growth/data/api_island_growth_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/island_growth/data/island_growth_remote_data_source.h"

ApiIslandGrowthRepository::ApiIslandGrowthRepository(std::shared_ptr<IslandGrowthRemoteDataSource> remote,
                                                     std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<IslandGrowthProfile> ApiIslandGrowthRepository::fetchGrowth(QString islandId)
{
    // The local copies keep the remote source and supplier alive through the wait; the request and
    // the principal check share one supplier.
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    const auto dto = co_await whilePrincipalCurrent(supplier, remote->fetchGrowth(supplier, islandId));
    co_return dto.toDomain();
}
