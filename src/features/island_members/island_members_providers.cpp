/*
 * Wires the members feature together: API client to remote data source, data source and token
 * storage to repository, repository and scheduler to one controller per island id. A new
 * controller takes its first content from the home snapshot if there is one and otherwise reads
 * from the service. It also follows the session epoch until it is disposed.
 */
#include "features/island_members/island_members_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_members/data/api_island_members_repository.h"
#include "features/island_members/data/http_island_members_remote_data_source.h"
#include "features/islands/snapshot/island_snapshot_seed.h"

// Typed as the interface, so that consumers do not depend on the HTTP class.
const providers::Provider<std::shared_ptr<IslandMembersRemoteDataSource>> islandMembersRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandMembersRemoteDataSource> {
        return std::make_shared<HttpIslandMembersRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "islandMembersRemoteDataSource"}};

const providers::Provider<std::shared_ptr<IslandMembersRepository>> islandMembersRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandMembersRepository> {
        return std::make_shared<ApiIslandMembersRepository>(
            ref.watch<std::shared_ptr<IslandMembersRemoteDataSource>>(islandMembersRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "islandMembersRepository"}};

const providers::ProviderFamily<std::shared_ptr<IslandMembersController>, QString> islandMembersControllerProvider =
    providers::ProviderFamily<std::shared_ptr<IslandMembersController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) {
            auto controller = std::make_shared<IslandMembersController>(
                islandId, ref.watch<std::shared_ptr<IslandMembersRepository>>(islandMembersRepositoryProvider),
                ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
            // The listener holds a weak pointer so that it does not own the controller; once the
            // controller is gone, the callback does nothing.
            const std::weak_ptr<IslandMembersController> weak = controller;
            ref.listen<qint64>(sceneMutationSessionEpochProvider, [weak](qint64 &) {
                if (auto alive = weak.lock()) {
                    // The reset has to come first: refresh() joins a read in flight and could
                    // otherwise end up with one begun under the previous session.
                    alive->resetForSession();
                    (void)alive->refresh();
                }
            });
            // This strong capture keeps the controller alive until its dispose() has run.
            ref.onDispose([controller] { controller->dispose(); });
            // A seeded controller shows its members at once and starts no read here. The
            // snapshot's fetch time goes along as the fallback time for presence entries without
            // their own.
            if (auto seeded = readIslandHomeSnapshot(ref.container(), islandId)) {
                controller->replaceFromSnapshot(seeded->members, seeded->membership, seeded->presence,
                                                seeded->presenceFetchedAt);
            } else {
                (void)controller->refresh();
            }
            return controller;
        },
        &IslandMembersController::changed, {.name = "islandMembersController", .autoDispose = true});
