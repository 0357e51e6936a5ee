#include "features/island_growth/data/api_island_growth_repository.h"

#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/require_stored_access_token.h"
#include "features/island_growth/data/island_growth_remote_data_source.h"

ApiIslandGrowthRepository::ApiIslandGrowthRepository(std::shared_ptr<IslandGrowthRemoteDataSource> remote,
                                                     std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<IslandGrowthProfile> ApiIslandGrowthRepository::fetchGrowth(QString islandId)
{
    const auto remote = _remote;
    const auto tokens = _tokens;
    const auto supplier = ApiAccessTokenSupplier::create([tokens] { return requireStoredAccessToken(tokens); });
    auto outcome = co_await async::attempt(remote->fetchGrowth(supplier, islandId));
    supplier->ensureCurrent();
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    co_return std::move(outcome).value().toDomain();
}
