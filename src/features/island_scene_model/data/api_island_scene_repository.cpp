/*
 * Reads an island's scene bundle for the stored account and maps it to the domain bundle through
 * the shared memo. One token supplier covers both the read and the mapping, so both are tied to
 * the same account.
 */
#include "features/island_scene_model/data/api_island_scene_repository.h"

#include "core/network/stored_principal_call.h"
#include "core/storage/auth_token_storage.h"
#include "features/island_scene_model/data/scene_bundle_domain_memo.h"
#include "features/island_scene_model/data/scene_bundle_dto.h"
#include "features/island_scene_model/domain/island_scene_remote_data_source.h"

ApiIslandSceneRepository::ApiIslandSceneRepository(std::shared_ptr<IslandSceneRemoteDataSource> remote,
                                                   std::shared_ptr<AuthTokenStorage> storage,
                                                   std::shared_ptr<SceneBundleDomainMemo> memo)
    : _remote(std::move(remote)), _storage(std::move(storage)), _memo(std::move(memo))
{
}

QCoro::Task<IslandSceneFetchResult> ApiIslandSceneRepository::fetchRevalidatedSceneBundle(QString islandId)
{
    // Local copies keep these objects alive if the repository is destroyed while the coroutine is
    // suspended.
    const auto remote = _remote;
    const auto storage = _storage;
    const auto memo = _memo;
    const auto supplier = storedTokenSupplier(storage);
    // On every exit: an account switch while the read ran replaces whatever the read produced.
    IslandSceneRemoteFetch fetched =
        co_await whilePrincipalCurrent(supplier, remote->fetchRevalidatedSceneBundle(supplier, islandId));
    IslandSceneFetchResult result;
    try {
        result.bundle = memo->domainOf(fetched.value);
    } catch (...) {
        // Runs before the rethrow so that an account switch takes precedence over the mapping
        // error.
        supplier->ensureCurrent();
        throw;
    }
    result.receipt = std::move(fetched.receipt);
    co_return result;
}
