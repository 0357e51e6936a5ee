#pragma once

// The start-up and onboarding routes: "/" and "/onboarding/default-island". Read through
// defaultIslandRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

// "/" (no transition) and "/onboarding/default-island" (forward; clears a matching pending
// destination).
[[nodiscard]] QList<RouteDefinition> defaultIslandRoutes();

extern const providers::Provider<QList<RouteDefinition>> defaultIslandRoutesProvider;
