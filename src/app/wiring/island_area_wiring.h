#pragma once

// Where the island's areas meet the tables that reload and recover them. The island core fills
// what it sees itself (scene, visual state, activities, growth, the user's islands, the map, the
// current user); the areas of the features above it (members, build proposals, voice rooms, content rooms) are
// added here, where the application builds its container, so that every refresh target, every
// realtime handler and every step of a snapshot recovery reaches a controller.
//
//   providers::ProviderContainer container(scheduler, islandAreaWiring());

#include "base/providers/provider.h"

#include <vector>

[[nodiscard]] std::vector<providers::ProviderOverride> islandAreaWiring();
