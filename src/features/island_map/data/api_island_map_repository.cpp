#include "features/island_map/data/api_island_map_repository.h"

#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/require_stored_access_token.h"
#include "features/island_map/data/http_island_map_remote_data_source.h"

ApiIslandMapRepository::ApiIslandMapRepository(std::shared_ptr<IslandMapRemoteDataSource> remote,
                                               std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<IslandMap> ApiIslandMapRepository::fetchIslandMap()
{
    const auto remote = _remote;
    const auto tokens = _tokens;
    const auto supplier = ApiAccessTokenSupplier::create([tokens] { return requireStoredAccessToken(tokens); });
    auto outcome = co_await async::attempt(remote->getIslandMap(supplier));
    supplier->ensureCurrent();
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    co_return std::move(outcome).value().map;
}
