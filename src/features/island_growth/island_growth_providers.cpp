/*
 * Connects one island's growth from the network client to the controller that views watch. The
 * remote source is built on the API client, the repository on that source and the token storage,
 * and a controller per island id reads through the repository. Because each step watches the one
 * before it, a new session epoch replaces the source and the change passes up to the controllers.
 */
#include "features/island_growth/island_growth_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_growth/data/api_island_growth_repository.h"
#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_growth/data/island_growth_remote_data_source.h"

// The epoch's value is ignored; watching it is what ties the source to the current session.
const providers::Provider<std::shared_ptr<IslandGrowthRemoteDataSource>> islandGrowthRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandGrowthRemoteDataSource> {
        (void)ref.watch<qint64>(sceneMutationSessionEpochProvider);
        return std::make_shared<HttpIslandGrowthRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "islandGrowthRemoteDataSource"}};

const providers::Provider<std::shared_ptr<IslandGrowthReader>> islandGrowthRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandGrowthReader> {
        return std::make_shared<ApiIslandGrowthRepository>(
            ref.watch<std::shared_ptr<IslandGrowthRemoteDataSource>>(islandGrowthRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "islandGrowthRepository"}};

const providers::ProviderFamily<std::shared_ptr<IslandGrowthController>, QString> islandGrowthControllerProvider =
    providers::ProviderFamily<std::shared_ptr<IslandGrowthController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) {
            // Held weakly so that the controller's clock does not keep the scheduler alive; once
            // the scheduler is gone the clock reads 0 ms.
            const std::weak_ptr<async::Scheduler> scheduler =
                ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
            auto controller = std::make_shared<IslandGrowthController>(
                islandId, ref.watch<std::shared_ptr<IslandGrowthReader>>(islandGrowthRepositoryProvider), true,
                [scheduler] {
                    const auto held = scheduler.lock();
                    return held ? held->monotonicNow() : async::Millis{0};
                });
            ref.onDispose([controller] { controller->dispose(); });
            // A reader coming back to an island left behind (within the linger) gets a stale
            // profile refreshed; a return that goes away again before the microtask does not.
            struct Return {
                // Raised on leaving, on returning and on disposal, so a queued microtask can tell
                // that something happened after it was queued.
                quint64 epoch = 0;
                bool away = false;
            };
            auto back = std::make_shared<Return>();
            async::Scheduler &clock = ref.scheduler();
            const std::weak_ptr<IslandGrowthController> weak = controller;
            ref.onRemoveListener([back] {
                ++back->epoch;
                back->away = true;
            });
            ref.onAddListener([back, &clock, weak] {
                // The first listener was never away and needs no check here, since building the
                // controller already starts a refresh.
                if (!back->away) {
                    return;
                }
                back->away = false;
                const quint64 epoch = ++back->epoch;
                // Leaving makes the epoch 1 and returning makes it 2, which the microtask
                // remembers. If the reader leaves again first, the epoch is 3 and the refresh is
                // skipped.
                clock.microtask([back, epoch, weak] {
                    const auto held = weak.lock();
                    if (held && back->epoch == epoch) {
                        (void)held->refreshIfStale();
                    }
                });
            });
            // Outdates a microtask still queued at disposal, even if someone else holds the
            // controller.
            ref.onDispose([back] { ++back->epoch; });
            (void)controller->refresh();
            return controller;
        },
        &IslandGrowthController::changed,
        {.name = "islandGrowthController", .autoDispose = true, .linger = islandGrowthLinger});
