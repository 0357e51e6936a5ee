#include "features/ops/presentation/ops_routes.h"

#include "core/routing/app_routes.h"
#include "features/ops/presentation/ops_console_page.h"

QList<RouteDefinition> opsRoutes()
{
    return {fixedRoute(
        QString::fromLatin1(AppRoutes::ops), [](const RoutePageContext &) { return new OpsConsolePage(); },
        VantrelRouteMotion::forward, true)};
}

const providers::Provider<QList<RouteDefinition>> opsRoutesProvider{[](providers::Ref &) { return opsRoutes(); },
                                                                    {.name = "opsRoutes"}};
