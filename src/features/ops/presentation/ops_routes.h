#pragma once

// The operations console's route: "/ops". Read through opsRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

// "/ops" (forward; clears a matching pending destination).
[[nodiscard]] QList<RouteDefinition> opsRoutes();

extern const providers::Provider<QList<RouteDefinition>> opsRoutesProvider;
