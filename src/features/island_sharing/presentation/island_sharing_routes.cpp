#include "features/island_sharing/presentation/island_sharing_routes.h"

#include "features/island_sharing/presentation/share_link_accept_page.h"

namespace {

RouteDefinition joinRoute(const char *pattern, ShareLinkEntryMode mode)
{
    return fixedRoute(
        QString::fromLatin1(pattern),
        [mode](const RoutePageContext &context) {
            return new ShareLinkAcceptPage(context.match.param(QStringLiteral("code")), mode);
        },
        VantrelRouteMotion::forward, true);
}

} // namespace

QList<RouteDefinition> islandSharingRoutes()
{
    return {joinRoute("/join/:code/preview", ShareLinkEntryMode::preview),
            joinRoute("/join/:code", ShareLinkEntryMode::autoEnter)};
}

const providers::Provider<QList<RouteDefinition>> islandSharingRoutesProvider{
    [](providers::Ref &) { return islandSharingRoutes(); }, {.name = "islandSharingRoutes"}};
