#pragma once

// The start-up and onboarding routes: "/" and "/onboarding/default-island". Read through
// defaultIslandRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"

#include <QList>

#include <functional>
#include <memory>

class ClientUpdateController;

namespace providers {
class ProviderContainer;
}

// Builds the onboarding page for a route visit.
using OnboardingPageFactory = std::function<QWidget *(const RoutePageContext &)>;
// Builds the start-up resolver page (the "/" page and the startup cover).
using StartupPageFactory = std::function<QWidget *(QWidget *parent)>;

// "/" (no transition) and "/onboarding/default-island" (forward; clears a matching pending
// destination).
[[nodiscard]] QList<RouteDefinition> defaultIslandRoutes(StartupPageFactory startup, OnboardingPageFactory onboarding = {});

// The start-up resolver over the container's update, session and auth flow controllers, which
// are read when a page is built.
[[nodiscard]] StartupPageFactory startupResolverPageFrom(providers::ProviderContainer &container);

extern const providers::Provider<QList<RouteDefinition>> defaultIslandRoutesProvider;
