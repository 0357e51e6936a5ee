#pragma once

// The start-up and onboarding routes: "/" and "/onboarding/default-island". Read through
// defaultIslandRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

#include <memory>

class ClientUpdateController;

// "/" (no transition; its page follows `update` to show the update gate) and
// "/onboarding/default-island" (forward; clears a matching pending destination).
[[nodiscard]] QList<RouteDefinition> defaultIslandRoutes(std::shared_ptr<ClientUpdateController> update);

extern const providers::Provider<QList<RouteDefinition>> defaultIslandRoutesProvider;
