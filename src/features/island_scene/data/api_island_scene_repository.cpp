/*
 * Fetches an island's scene bundle with the stored access token and turns the answer into the
 * domain bundle through the memo. The token supplier is checked again after the read and after a
 * failed mapping, so an account change takes precedence over the result or error of the old
 * account's read.
 */
#include "features/island_scene/data/api_island_scene_repository.h"

#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_failure.h"
#include "core/network/require_stored_access_token.h"
#include "core/storage/auth_token_storage.h"
#include "features/island_scene/data/scene_bundle_domain_memo.h"
#include "features/island_scene/data/scene_bundle_dto.h"
#include "features/island_scene/domain/island_scene_remote_data_source.h"

ApiIslandSceneRepository::ApiIslandSceneRepository(std::shared_ptr<IslandSceneRemoteDataSource> remote,
                                                   std::shared_ptr<AuthTokenStorage> storage,
                                                   std::shared_ptr<SceneBundleDomainMemo> memo)
    : _remote(std::move(remote)), _storage(std::move(storage)), _memo(std::move(memo))
{
}

QCoro::Task<IslandSceneFetchResult> ApiIslandSceneRepository::fetchRevalidatedSceneBundle(QString islandId)
{
    // Copied before the first suspension, so the coroutine frame holds its own references while
    // the read runs.
    const auto remote = _remote;
    const auto storage = _storage;
    const auto memo = _memo;
    auto supplier = ApiAccessTokenSupplier::create([storage] { return requireStoredAccessToken(storage); });
    // attempt holds an ApiFailure as a value instead of throwing it here, which lets
    // ensureCurrent() run before the failure is rethrown.
    auto outcome = co_await async::attempt<ApiFailure>(remote->fetchRevalidatedSceneBundle(supplier, islandId));
    // On every exit: an account switch while the read ran replaces whatever the read produced.
    supplier->ensureCurrent();
    outcome.rethrowIfFailed();
    IslandSceneRemoteFetch fetched = std::move(outcome).value();
    IslandSceneFetchResult result;
    try {
        result.bundle = memo->domainOf(fetched.value);
    } catch (...) {
        // If this throws, its error replaces the mapping error, which would concern the previous
        // account's data.
        supplier->ensureCurrent();
        throw;
    }
    result.receipt = std::move(fetched.receipt);
    co_return result;
}
