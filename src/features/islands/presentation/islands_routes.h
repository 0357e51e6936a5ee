#pragma once

// The archipelago map's route: "/island-map". Read through islandsRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

namespace providers {
class ProviderContainer;
}

// "/island-map" (no transition; clears a matching pending destination), with the route's
// IslandMapEntryIntent when the navigation carried one. The page reads the map, the travel and
// the shared render surface from `container` (none: a bare page, for narrow tests).
[[nodiscard]] QList<RouteDefinition> islandsRoutes(providers::ProviderContainer *container = nullptr);

extern const providers::Provider<QList<RouteDefinition>> islandsRoutesProvider;
