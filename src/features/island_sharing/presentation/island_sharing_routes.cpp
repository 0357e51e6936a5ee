#include "features/island_sharing/presentation/island_sharing_routes.h"

#include "base/providers/provider_container.h"
#include "features/island_map/island_map_providers.h"
#include "features/island_sharing/island_sharing_providers.h"

namespace {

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

// The container is read only when a page is built. The island list, the session updates and the
// own-island prompt join the page where their providers exist.
const providers::Provider<QList<RouteDefinition>> islandSharingRoutesProvider{
    [](providers::Ref &ref) {
        providers::ProviderContainer *container = &ref.container();
        return islandSharingRoutes([container](const QString &code, ShareLinkEntryMode mode, VantrelRouter &router) {
            ShareLinkAcceptPage::Dependencies deps;
            deps.keepAlive.push_back(container->listen<std::shared_ptr<ShareLinkAcceptController>>(
                shareLinkAcceptControllerProvider(code), [](std::shared_ptr<ShareLinkAcceptController> &) {}));
            deps.accept = container->read(shareLinkAcceptControllerProvider(code));
            if (mode == ShareLinkEntryMode::preview) {
                deps.keepAlive.push_back(container->listen<std::shared_ptr<ShareConnectionStatusController>>(
                    shareConnectionStatusControllerProvider(code), [](std::shared_ptr<ShareConnectionStatusController> &) {}));
                deps.connectionStatus = container->read(shareConnectionStatusControllerProvider(code));
            }
            VantrelRouter *routerPointer = &router;
            deps.navigate = [routerPointer](const QString &location) { routerPointer->go(location); };
            deps.entered = [container](const IslandShareAcceptResult &) {
                if (auto *refresh = container->readIfExists(refreshLoadedIslandMapProvider.handle()); refresh && *refresh)
                    (void)(*refresh)();
            };
            return deps;
        });
    },
    {.name = "islandSharingRoutes"}};
