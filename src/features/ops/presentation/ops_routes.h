#pragma once

// The operations console's route: "/ops". Read through opsRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

#include <functional>

struct OpsConsolePageDependencies;

struct OpsRouteDependencies {
    // The page's dependencies, navigating with the router that shows the page.
    std::function<OpsConsolePageDependencies(VantrelRouter &router)> page;
};

// "/ops" (forward; clears a matching pending destination).
[[nodiscard]] QList<RouteDefinition> opsRoutes(OpsRouteDependencies dependencies);

extern const providers::Provider<QList<RouteDefinition>> opsRoutesProvider;

namespace providers {
class ProviderContainer;
}

// The console page's dependencies from the container.
[[nodiscard]] OpsConsolePageDependencies opsConsolePageDependencies(providers::ProviderContainer &container,
                                                                    VantrelRouter &router);
