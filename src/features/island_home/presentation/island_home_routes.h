#pragma once

// The island route: "/islands/:islandId". Read through islandHomeRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>

struct IslandHomeRouteDependencies {
    // Signs the user out from the island page; true once signed out.
    std::function<QCoro::Task<bool>()> signOut;
};

// "/islands/:islandId" (clears a matching pending destination). Entered by a travel (its arrival
// intent names this island) the page waits inside the travel's destination gate and appears at
// once under the veil; otherwise it fades in and reports its first frame, or that it cannot show
// a scene, to the frame's startup cover. The frame's departure gate is asked before it goes.
// The page offers sign-out (through `dependencies`) and the diagnostics route.
[[nodiscard]] QList<RouteDefinition> islandHomeRoutes(IslandHomeRouteDependencies dependencies = {});

// The transition of the island route: none under a travel's veil, else a fade.
[[nodiscard]] VantrelRouteMotion islandRouteMotion(const RouteMatch &match);

extern const providers::Provider<QList<RouteDefinition>> islandHomeRoutesProvider;
