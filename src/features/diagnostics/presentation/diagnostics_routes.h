#pragma once

// The diagnostics page's route: "/diagnostics". Read through diagnosticsRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"
#include "features/diagnostics/diagnostics_sources.h"

#include <QList>

#include <functional>

// "/diagnostics" (forward; clears a matching pending destination). Back pops to the previous page,
// or goes to "/" when there is none. `sources` is asked each time the page is built.
[[nodiscard]] QList<RouteDefinition> diagnosticsRoutes(std::function<DiagnosticsSources()> sources);

extern const providers::Provider<QList<RouteDefinition>> diagnosticsRoutesProvider;
