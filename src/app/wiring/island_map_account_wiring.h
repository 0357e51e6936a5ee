#pragma once

#include "base/providers/provider.h"

// The map's account menu opens the same settings dialog as the island home's.
[[nodiscard]] providers::ProviderOverride islandMapAccountWiring();
