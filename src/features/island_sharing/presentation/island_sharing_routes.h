#pragma once

// The share-link routes: "/join/:code/preview" and "/join/:code". Read through
// islandSharingRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

// The preview route first, so that it is matched before the plain join route (both forward; both
// clear a matching pending destination).
[[nodiscard]] QList<RouteDefinition> islandSharingRoutes();

extern const providers::Provider<QList<RouteDefinition>> islandSharingRoutesProvider;
