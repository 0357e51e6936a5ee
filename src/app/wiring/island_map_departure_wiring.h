#pragma once

#include "base/providers/provider.h"

// Departures from an island to the map ask the application's authoring departure guard.
[[nodiscard]] providers::ProviderOverride islandMapDepartureWiring();

// The island home's guarded local actions (signing out, voice priority, sharing, choosing a
// panel) run with a permit of the application's authoring departure guard.
[[nodiscard]] providers::ProviderOverride islandHomeLocalActionWiring();
