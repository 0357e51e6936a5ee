#pragma once

#include "base/providers/provider.h"
#include "features/island_map/travel/island_travel_controller.h"

#include <memory>

// The application's one travel controller, reporting each travel through the operational event
// reporter with the client platform's wire name. Never disposed automatically.
extern const providers::Provider<std::shared_ptr<IslandTravelController>> islandTravelControllerProvider;
