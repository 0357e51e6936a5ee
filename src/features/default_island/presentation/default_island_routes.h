#pragma once

// The start-up and onboarding routes: "/" and "/onboarding/default-island". Read through
// defaultIslandRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

#include <functional>
#include <memory>

class ClientUpdateController;

// Builds the onboarding page for a route visit.
using OnboardingPageFactory = std::function<QWidget *(const RoutePageContext &)>;

// "/" (no transition; its page follows `update` to show the update gate) and
// "/onboarding/default-island" (forward; clears a matching pending destination).
[[nodiscard]] QList<RouteDefinition> defaultIslandRoutes(std::shared_ptr<ClientUpdateController> update,
                                                         OnboardingPageFactory onboarding = {});

extern const providers::Provider<QList<RouteDefinition>> defaultIslandRoutesProvider;
