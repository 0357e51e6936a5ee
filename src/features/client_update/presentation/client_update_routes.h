#pragma once

// The client-update gate's route: "/update-required". Read through clientUpdateRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

#include <memory>

class ClientUpdateController;

// "/update-required" (fade) with the update-required page of the controller.
[[nodiscard]] QList<RouteDefinition> clientUpdateRoutes(std::shared_ptr<ClientUpdateController> controller);

extern const providers::Provider<QList<RouteDefinition>> clientUpdateRoutesProvider;
