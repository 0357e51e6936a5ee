#include "features/default_island/presentation/default_island_routes.h"

#include "core/routing/app_routes.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/default_island/presentation/startup_resolver_page.h"

QList<RouteDefinition> defaultIslandRoutes()
{
    return {
        fixedRoute(QString::fromLatin1(AppRoutes::startup),
                   [](const RoutePageContext &) { return new StartupResolverPage(); }, VantrelRouteMotion::none),
        fixedRoute(QString::fromLatin1(AppRoutes::defaultIslandOnboarding),
                   [](const RoutePageContext &) { return new NoDefaultIslandPage(); }, VantrelRouteMotion::forward,
                   true),
    };
}

const providers::Provider<QList<RouteDefinition>> defaultIslandRoutesProvider{
    [](providers::Ref &) { return defaultIslandRoutes(); }, {.name = "defaultIslandRoutes"}};
