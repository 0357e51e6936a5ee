/*
 * Builds the data layer behind the island scenes: remote sources, the repositories over them, the
 * bundle cache and the travel handoff. The way a factory takes a dependency decides what a change
 * does: a watched one rebuilds the object, a read one is only fetched at build time. A new session
 * epoch therefore replaces the scene source, its repository and the handoff, while the cache
 * object stays and is emptied by a listener.
 */
#include "features/island_scene_model/providers/island_scene_data_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/network/vantrel_api_client.h"
#include "core/session/initial_island_entry_handoff_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_scene_model/cache/scene_bundle_cache.h"
#include "features/island_scene_model/catalogue/api_scene_assets_repository.h"
#include "features/island_scene_model/catalogue/http_scene_assets_remote_data_source.h"
#include "features/island_scene_model/data/api_island_scene_repository.h"
#include "features/island_scene_model/data/http_island_scene_remote_data_source.h"
#include "features/island_scene_model/data/scene_bundle_domain_memo.h"
#include "features/island_scene_model/prefetch/scene_prefetch_handoff.h"

namespace {

// The returned function asks the scheduler anew on each call. It holds it weakly, so a clock that
// outlives the scheduler falls back to the system's UTC time.
std::function<QDateTime()> wallClockOf(providers::Ref &ref)
{
    std::weak_ptr<async::Scheduler> scheduler = ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
    return [scheduler] {
        auto held = scheduler.lock();
        return held ? held->wallNow() : QDateTime::currentDateTimeUtc();
    };
}

} // namespace

std::shared_ptr<IslandSceneRemoteDataSource> createIslandSceneRemoteDataSource(providers::Ref &ref)
{
    (void)ref.watch<qint64>(sceneMutationSessionEpochProvider);
    auto client = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
    auto remote = std::make_shared<HttpIslandSceneRemoteDataSource>(
        std::move(client), wallClockOf(ref),
        ref.read<std::shared_ptr<InitialIslandEntryHandoff>>(initialIslandEntryHandoffProvider));
    // The closure shares ownership, so the source still exists when it is retired, and a
    // repository that still holds it then holds a retired one.
    ref.onDispose([remote] { remote->retire(); });
    return remote;
}

// Takes no Ref and so depends on nothing: an account change does not rebuild the memo.
std::shared_ptr<SceneBundleDomainMemo> createSceneBundleDomainMemo()
{
    return std::make_shared<SceneBundleDomainMemo>();
}

std::shared_ptr<IslandSceneRepository> createIslandSceneRepository(providers::Ref &ref)
{
    // A new remote source or token storage makes a new repository, which receives the same memo as
    // the one before.
    return std::make_shared<ApiIslandSceneRepository>(
        ref.watch<std::shared_ptr<IslandSceneRemoteDataSource>>(islandSceneRemoteDataSourceProvider),
        ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider),
        ref.read<std::shared_ptr<SceneBundleDomainMemo>>(sceneBundleDomainMemoProvider));
}

std::shared_ptr<SceneBundleCache> createSceneBundleCache(providers::Ref &ref)
{
    auto cache = std::make_shared<SceneBundleCache>(wallClockOf(ref));
    std::weak_ptr<SceneBundleCache> weak = cache;
    // Listens instead of watching: the cache is cleared in place, so everyone who already holds
    // the pointer sees it empty. The weak capture keeps the listener from owning the cache.
    ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
        if (auto held = weak.lock())
            held->clear();
    });
    return cache;
}

std::shared_ptr<ScenePrefetchHandoff> createScenePrefetchHandoff(providers::Ref &ref)
{
    (void)ref.watch<qint64>(sceneMutationSessionEpochProvider);
    auto client = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
    // Must be owned by a shared_ptr, because start() builds its watchers on weak_from_this().
    auto handoff = std::make_shared<ScenePrefetchHandoff>(ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
    std::weak_ptr<ScenePrefetchHandoff> weak = handoff;
    // Cancels without disposing, so that the same handoff can serve a later travel if the
    // transition leaves the epoch and the client as they are.
    ref.own(client->addAuthTransitionListener([weak] {
        if (auto held = weak.lock())
            held->cancel();
    }));
    // After this, a start() through an old pointer returns a ready false.
    ref.onDispose([handoff] { handoff->dispose(); });
    return handoff;
}

// Does not watch the session epoch; only a new API client replaces this source.
std::shared_ptr<SceneAssetsRemoteDataSource> createSceneAssetsRemoteDataSource(providers::Ref &ref)
{
    return std::make_shared<HttpSceneAssetsRemoteDataSource>(ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
}

std::shared_ptr<SceneAssetsRepository> createSceneAssetsRepository(providers::Ref &ref)
{
    return std::make_shared<ApiSceneAssetsRepository>(
        ref.watch<std::shared_ptr<SceneAssetsRemoteDataSource>>(sceneAssetsRemoteDataSourceProvider),
        ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
}
