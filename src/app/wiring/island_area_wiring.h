#pragma once

// What the application fills into the island tables that the features above the islands own:
// the refresh operations of their areas and the direct handlers of their realtime events. Part of
// the container the application builds (main.cpp) and of the whole-client tests' container.

#include "base/providers/provider.h"

#include <vector>

[[nodiscard]] std::vector<providers::ProviderOverride> islandAreaWiring();
