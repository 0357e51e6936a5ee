#include "features/islands/presentation/islands_routes.h"

#include "core/routing/app_routes.h"
#include "features/islands/presentation/island_map_page.h"

QList<RouteDefinition> islandsRoutes()
{
    return {fixedRoute(
        QString::fromLatin1(AppRoutes::islandMap),
        [](const RoutePageContext &context) {
            const auto *intent = context.match.extraAs<IslandMapEntryIntent>();
            return new IslandMapPage(intent ? std::optional(*intent) : std::nullopt);
        },
        VantrelRouteMotion::none, true)};
}

const providers::Provider<QList<RouteDefinition>> islandsRoutesProvider{
    [](providers::Ref &) { return islandsRoutes(); }, {.name = "islandsRoutes"}};
