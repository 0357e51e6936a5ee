/*
 * Turns share-link addresses into accept pages and gives each page its controllers and callbacks.
 * The provider wraps the container in a dependency factory, which a route calls with the code and
 * mode when its page is made. Controllers are first listened to and then read, and the
 * subscriptions go into keepAlive for the page to hold. The callbacks return to the container
 * later: an accepted link updates the session and the map, and the prompt for an own island waits
 * for the island list if it is still loading.
 */
#include "features/island_sharing/presentation/island_sharing_routes.h"

#include "base/async/outcome.h"
#include "base/providers/provider_container.h"
#include "core/network/api_failure.h"
#include "features/island_map/island_map_providers.h"
#include "features/island_sharing/island_sharing_providers.h"
#include "features/islands/controllers/my_islands_providers.h"
#include "features/islands/data/islands_data_providers.h"
#include "features/islands/domain/islands_repository.h"
#include "features/session/session_controller_provider.h"

#include <QPointer>

namespace {

// Takes the session by value so that the coroutine frame keeps it alive; applyAcceptedLink()
// starts this and does not wait for it.
QCoro::Task<void> settleSession(std::shared_ptr<SessionController> session)
{
    // A user who had no default island may have one now; anyone else only refreshes the profile.
    if (session->state().status == SessionStatus::noDefaultIsland) {
        (void)co_await session->resolve();
    } else {
        (void)co_await session->refreshProfileInBackground();
    }
}

// Wraps the shared future in a task, the form in which offerWhenListed() hands it to attempt().
QCoro::Task<void> awaitRead(async::SharedFuture<void> read)
{
    co_await read;
}

// The offer needs a read island list: while it is still loading, the offer waits for the read in
// flight (a refresh started meanwhile supersedes it, hence the few rounds).
QCoro::Task<void> offerWhenListed(std::shared_ptr<PostShareOwnIslandPromptController> prompt,
                                  std::shared_ptr<MyIslandsController> myIslands, QString islandId)
{
    // If the first read leaves the list loaded, the loop stops after round 0; if the list is still
    // loading, rounds 1 and 2 wait again. After the third wait the prompt gets the state as it is,
    // loading or not.
    for (int round = 0; round < 3 && myIslands->state().status == MyIslandsStatus::loading; ++round) {
        async::SharedFuture<void> running = myIslands->refreshIfStale();
        (void)co_await async::attempt<ApiFailure>(awaitRead(running));
    }
    prompt->offerIfNeeded(myIslands->state(), islandId);
}

// After an accepted link: the session learns a new default island, the map is read again, and
// the session settles in the background.
void applyAcceptedLink(providers::ProviderContainer &container, const IslandShareAcceptResult &result)
{
    const auto session = container.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
    // Needs a known user, whose profile is copied with the new default island, and a membership
    // marked as default; otherwise the profile stays untouched here.
    if (session->state().currentUser && result.membership.isDefault) {
        session->applyCurrentUser(session->state().currentUser->withDefaultIsland(result.island));
    }
    // Either the provider's value or the function inside it may be missing, and then there is no
    // map refresh to run.
    if (auto *refresh = container.readIfExists(refreshLoadedIslandMapProvider.handle()); refresh && *refresh)
        (void)(*refresh)();
    // Comes last so that its status check sees the state left by applyCurrentUser().
    settleSession(session);
}

// Ties one address pattern to one entry mode. For "/join/ABC/preview" the page gets the code "ABC"
// and the preview mode, and the factory gets the same pair, so page and controllers match.
RouteDefinition joinRoute(const char *pattern, ShareLinkEntryMode mode, ShareLinkPageDependencies dependencies)
{
    return fixedRoute(
        QString::fromLatin1(pattern),
        [mode, dependencies](const RoutePageContext &context) {
            const QString code = context.match.param(QStringLiteral("code"));
            return new ShareLinkAcceptPage(code, mode, dependencies(code, mode, context.router));
        },
        VantrelRouteMotion::forward, true);
}

} // namespace

QList<RouteDefinition> islandSharingRoutes(ShareLinkPageDependencies dependencies)
{
    return {joinRoute("/join/:code/preview", ShareLinkEntryMode::preview, dependencies),
            joinRoute("/join/:code", ShareLinkEntryMode::autoEnter, dependencies)};
}

// The container is read only when a page is built.
const providers::Provider<QList<RouteDefinition>> islandSharingRoutesProvider{
    [](providers::Ref &ref) {
        // The factory and the callbacks keep this address after the provider has returned, so the
        // container must outlive the routes and their pages.
        providers::ProviderContainer *container = &ref.container();
        return islandSharingRoutes([container](const QString &code, ShareLinkEntryMode mode, VantrelRouter &router) {
            ShareLinkAcceptPage::Dependencies deps;
            // The listener does nothing; its subscription is what matters, as it holds the
            // controller for as long as the page keeps it. The read that follows then returns the
            // controller being held.
            deps.keepAlive.push_back(container->listen<std::shared_ptr<ShareLinkAcceptController>>(
                shareLinkAcceptControllerProvider(code), [](std::shared_ptr<ShareLinkAcceptController> &) {}));
            deps.accept = container->read(shareLinkAcceptControllerProvider(code));
            // Only the preview needs the connection status; in autoEnter mode the field keeps its
            // default.
            if (mode == ShareLinkEntryMode::preview) {
                deps.keepAlive.push_back(container->listen<std::shared_ptr<ShareConnectionStatusController>>(
                    shareConnectionStatusControllerProvider(code), [](std::shared_ptr<ShareConnectionStatusController> &) {}));
                deps.connectionStatus = container->read(shareConnectionStatusControllerProvider(code));
            }
            // Kept by address for later navigation, so the router must outlive the page.
            VantrelRouter *routerPointer = &router;
            deps.navigate = [routerPointer](const QString &location) { routerPointer->go(location); };
            deps.keepAlive.push_back(container->listen<std::shared_ptr<MyIslandsController>>(
                myIslandsControllerProvider, [](std::shared_ptr<MyIslandsController> &) {}));
            deps.myIslands = container->read(myIslandsControllerProvider.handle());
            deps.entered = [container](const IslandShareAcceptResult &result) { applyAcceptedLink(*container, result); };
            // Looks up the repository at the time of the call and cuts surrounding blanks, so "
            // ABC " joins with "ABC".
            deps.joinAsMember = [container](QString inviteCode) {
                return container->read(islandsRepositoryProvider.handle())->joinIsland(inviteCode.trimmed());
            };
            deps.keepAlive.push_back(container->listen<std::shared_ptr<PostShareOwnIslandPromptController>>(
                postShareOwnIslandPromptControllerProvider, [](std::shared_ptr<PostShareOwnIslandPromptController> &) {}));
            deps.offerOwnIslandPrompt = [container](const MyIslandsState &myIslands, const QString &islandId) {
                auto prompt = container->read(postShareOwnIslandPromptControllerProvider.handle());
                // A list that has finished loading is used at once. A loading one would be
                // outdated after the wait, so the coroutine gets the controller instead and reads
                // its state again.
                if (myIslands.status == MyIslandsStatus::loading) {
                    offerWhenListed(std::move(prompt), container->read(myIslandsControllerProvider.handle()), islandId);
                    return;
                }
                prompt->offerIfNeeded(myIslands, islandId);
            };
            return deps;
        });
    },
    {.name = "islandSharingRoutes"}};
