#include "features/default_island/presentation/default_island_routes.h"

#include "base/providers/provider_container.h"
#include "core/routing/app_routes.h"
#include "features/client_update/client_update_composition.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/default_island/presentation/startup_resolver_page.h"

QList<RouteDefinition> defaultIslandRoutes(std::shared_ptr<ClientUpdateController> update)
{
    return {
        fixedRoute(QString::fromLatin1(AppRoutes::startup),
                   [update = std::move(update)](const RoutePageContext &) { return new StartupResolverPage(update.get()); },
                   VantrelRouteMotion::none),
        fixedRoute(QString::fromLatin1(AppRoutes::defaultIslandOnboarding),
                   [](const RoutePageContext &) { return new NoDefaultIslandPage(); }, VantrelRouteMotion::forward,
                   true),
    };
}

const providers::Provider<QList<RouteDefinition>> defaultIslandRoutesProvider{
    [](providers::Ref &ref) {
        return defaultIslandRoutes(ref.read<std::shared_ptr<ClientUpdateController>>(clientUpdateControllerProvider));
    }, {.name = "defaultIslandRoutes"}};
