#pragma once

#include "base/providers/provider.h"

// Departures from an island to the map ask the application's authoring departure guard.
[[nodiscard]] providers::ProviderOverride islandMapDepartureWiring();
