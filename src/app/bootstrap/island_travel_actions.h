#pragma once

#include "features/islands/travel/island_travel_controller.h"

class VantrelRouter;

// The travel veil's two actions after a failed or slow travel.

// Resets the travel; pops back from the destination island when it is on top of a route that can
// be popped, otherwise goes to "/island-map" unless already there.
void returnIslandTravelToMap(IslandTravelController &travel, VantrelRouter &router);

// Prefetches the destination again (ignoring its outcome) and goes to its island route with the
// retried arrival intent, unless already there; at "/island-map" it only resets the travel.
void retryIslandTravelDestination(IslandTravelController &travel, const IslandTravelDestinationPrefetch &prefetch,
                                  VantrelRouter &router);
