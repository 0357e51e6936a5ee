/*
 * Wires the sharing feature together: API client into data source, data source and token storage
 * into repository, repository into the share link controllers. Three controller families are keyed
 * by island id or share code, while the prompt controller is a single instance built for the
 * current user. Each controller has its disposal registered before it is returned, and two of them
 * also start their first read. The prompt controller reaches the session and the island list
 * through small coroutines that cope with a target that is already gone.
 */
#include "features/island_sharing/island_sharing_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_sharing/data/api_island_sharing_repository.h"
#include "features/island_sharing/data/http_island_sharing_remote_data_source.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/islands/data/islands_data_providers.h"
#include "features/session/session_controller_provider.h"
#include "features/session/session_repository_providers.h"

namespace {

// Used by both ref.select and the currentUserId callback, so the two read the user in the same
// way.
std::optional<QString> signedInUserId(const std::shared_ptr<SessionController> &session)
{
    return session->state().signedInUserId();
}

// Drops the repository's result to give a plain void task. The parameters are by value, so the
// frame owns the repository until the write ends.
QCoro::Task<void> writeDefaultIsland(std::shared_ptr<SessionRepository> repository, QString islandId)
{
    (void)co_await repository->setDefaultIsland(std::move(islandId));
}

// A resolution that failed leaves the session without the new default island: the creation
// reports it, and a retry repeats the later steps with the island already created.
QCoro::Task<void> resolveSession(std::weak_ptr<SessionController> session)
{
    // The strong reference lasts for the whole coroutine, so the controller cannot be destroyed
    // during the await. If it is already gone, the step finishes without an error.
    const auto held = session.lock();
    if (!held)
        co_return;
    const SessionResolutionResult result = co_await held->resolve();
    // The failure arrives inside the result; without this throw the awaiting caller would take the
    // step as done.
    if (result.failure)
        throw *result.failure;
}

QCoro::Task<void> refreshMyIslands(std::weak_ptr<MyIslandsController> myIslands)
{
    // As in resolveSession, a controller that is gone makes the step end quietly.
    const auto held = myIslands.lock();
    if (!held)
        co_return;
    co_await held->refresh();
}

} // namespace

const providers::Provider<std::shared_ptr<IslandSharingRemoteDataSource>> islandSharingRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandSharingRemoteDataSource> {
        return std::make_shared<HttpIslandSharingRemoteDataSource>(
            ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "islandSharingRemoteDataSource"}};

const providers::Provider<std::shared_ptr<IslandSharingRepository>> islandSharingRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<IslandSharingRepository> {
        // Both inputs are watched, so replacing either rebuilds the repository and in turn the
        // controllers that watch it.
        return std::make_shared<ApiIslandSharingRepository>(
            ref.watch<std::shared_ptr<IslandSharingRemoteDataSource>>(islandSharingRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "islandSharingRepository"}};

// One controller per island id. The epoch's value is not used; watching it is what makes a change
// of epoch rebuild the controller.
const providers::ProviderFamily<std::shared_ptr<ShareLinkManagementController>, QString>
    shareLinkManagementControllerProvider = providers::ProviderFamily<std::shared_ptr<ShareLinkManagementController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) {
            (void)ref.watch<qint64>(sceneMutationSessionEpochProvider);
            auto controller = std::make_shared<ShareLinkManagementController>(
                ref.watch<std::shared_ptr<IslandSharingRepository>>(islandSharingRepositoryProvider), islandId,
                ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
            // The captured pointer keeps the controller alive until dispose has been called. The
            // refresh that follows is not awaited, so the controller may be returned before its
            // first read has ended, and watchers learn of the outcome through the changed signal.
            ref.onDispose([controller] { controller->dispose(); });
            (void)controller->refresh();
            return controller;
        },
        &ShareLinkManagementController::changed,
        {.name = "shareLinkManagementController", .autoDispose = true, .linger = shareLinkManagementLinger});

// One controller per share code. Unlike link management it sets no linger.
const providers::ProviderFamily<std::shared_ptr<ShareLinkAcceptController>, QString> shareLinkAcceptControllerProvider =
    providers::ProviderFamily<std::shared_ptr<ShareLinkAcceptController>, QString>::notifying(
        [](providers::Ref &ref, const QString &code) {
            auto controller = std::make_shared<ShareLinkAcceptController>(
                code, ref.watch<std::shared_ptr<IslandSharingRepository>>(islandSharingRepositoryProvider));
            ref.onDispose([controller] { controller->dispose(); });
            (void)controller->load();
            return controller;
        },
        &ShareLinkAcceptController::changed, {.name = "shareLinkAcceptController", .autoDispose = true});

// No read starts here: the status also needs a source island, and the family is keyed by the code
// alone.
const providers::ProviderFamily<std::shared_ptr<ShareConnectionStatusController>, QString>
    shareConnectionStatusControllerProvider =
        providers::ProviderFamily<std::shared_ptr<ShareConnectionStatusController>, QString>::notifying(
            [](providers::Ref &ref, const QString &code) {
                auto controller = std::make_shared<ShareConnectionStatusController>(
                    ref.watch<std::shared_ptr<IslandSharingRepository>>(islandSharingRepositoryProvider), code);
                ref.onDispose([controller] { controller->dispose(); });
                return controller;
            },
            &ShareConnectionStatusController::changed, {.name = "shareConnectionStatusController", .autoDispose = true});

const providers::Provider<std::shared_ptr<PostShareOwnIslandPromptController>> postShareOwnIslandPromptControllerProvider =
    providers::Provider<std::shared_ptr<PostShareOwnIslandPromptController>>::notifying(
        [](providers::Ref &ref) {
            // Selecting just the user id keeps other session changes from rebuilding the
            // controller; a different id does rebuild it.
            const std::optional<QString> userId =
                ref.select<std::shared_ptr<SessionController>>(sessionControllerProvider, signedInUserId);
            auto islands = ref.watch<std::shared_ptr<IslandsRepository>>(islandsRepositoryProvider);
            auto sessions = ref.watch<std::shared_ptr<SessionRepository>>(sessionRepositoryProvider);
            // Read and not watched, so a replaced session or island list controller does not
            // rebuild this one, perhaps in the middle of a creation. The weak pointers keep the
            // callbacks from prolonging the life of either.
            const std::weak_ptr<SessionController> session =
                ref.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
            const std::weak_ptr<MyIslandsController> myIslands =
                ref.read<std::shared_ptr<MyIslandsController>>(myIslandsControllerProvider);
            // The two repositories are captured strongly and live as long as the callbacks.
            // creationUserId is fixed when the controller is built, while currentUserId asks the
            // session at each call, so the two differ once the account has changed.
            auto controller = std::make_shared<PostShareOwnIslandPromptController>(
                PostShareOwnIslandPromptController::Dependencies{
                    .createIsland = [islands](IslandCreateRequest request) { return islands->createIsland(std::move(request)); },
                    .setDefaultIsland = [sessions](QString islandId) { return writeDefaultIsland(sessions, std::move(islandId)); },
                    .resolveSession = [session] { return resolveSession(session); },
                    .refreshMyIslands = [myIslands] { return refreshMyIslands(myIslands); },
                    .creationUserId = userId,
                    .currentUserId =
                        [session]() -> std::optional<QString> {
                            // A session controller that is gone gives the same answer as nobody
                            // being signed in.
                            const auto held = session.lock();
                            return held ? signedInUserId(held) : std::nullopt;
                        },
                    .keySource = {}});
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &PostShareOwnIslandPromptController::changed,
        {.name = "postShareOwnIslandPromptController", .autoDispose = true});
