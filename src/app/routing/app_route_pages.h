#pragma once

#include "app/routing/router/vantrel_router.h"

#include <QList>

#include <memory>

namespace async {
class Scheduler;
}
namespace providers {
class ProviderContainer;
}
class PendingAuthDestinationStore;
class SessionController;

// What the route table's page builders read.
struct AppRoutePageServices {
    providers::ProviderContainer &container;
    async::Scheduler &scheduler;
    std::shared_ptr<PendingAuthDestinationStore> pendingStore;
    std::shared_ptr<SessionController> session;
    // Asked before an island page is removed (the authoring departure gate).
    std::function<QCoro::Task<bool>(const RouteMatch &leaving)> islandExit;
};

// The fourteen routes in matching order (the join preview before the plain join route), each with
// its page builder and transition.
[[nodiscard]] QList<RouteDefinition> appRouteTable(const AppRoutePageServices &services);

// The island id of "/account/profile?islandId=…" when it is a safe id.
[[nodiscard]] std::optional<QString> safeIslandIdParameter(const RouteMatch &match);

// The transition of the island route: none under a travel's veil, else a fade.
[[nodiscard]] VantrelRouteMotion islandRouteMotion(const RouteMatch &match);
