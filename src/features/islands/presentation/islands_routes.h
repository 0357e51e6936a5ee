#pragma once

// The archipelago map's route: "/island-map". Read through islandsRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

// "/island-map" (no transition; clears a matching pending destination), with the route's
// IslandMapEntryIntent when the navigation carried one.
[[nodiscard]] QList<RouteDefinition> islandsRoutes();

extern const providers::Provider<QList<RouteDefinition>> islandsRoutesProvider;
