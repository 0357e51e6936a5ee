#pragma once

// Leaving the shown island for the archipelago map, once the departure holds its permit: the map
// gets the island's own colours, a travel still on record is reset, the island's render surface
// is given up, and only a departure that is still current after that wait replaces the island's
// route with the map.

#include "features/island_map/travel/island_travel_controller.h"
#include "features/island_scene_model/game/surface/island_render_surface_contract.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

struct IslandMapDepartureSteps {
    std::shared_ptr<IslandTravelController> travel;
    std::shared_ptr<IslandRenderSurfaceGateway> surface;
    // The island's colours for the map; none leaves the intent's palette as it is.
    std::function<std::optional<SceneVisualPalette>(const QString &islandId)> palette;
    // Whether the island that departs is still the one shown, to the same signed-in user.
    std::function<bool()> stillShown;
    std::function<void(const IslandMapEntryIntent &)> replaceWithMap;
};

// True when the route was replaced; false when the permit, the island, the user or the travel on
// record changed on the way. Fails with the StateError "The current island render surface did
// not detach cleanly." when the release leaves the surface held.
QCoro::Task<bool> departToIslandMap(IslandMapDepartureSteps steps, IslandMapEntryIntent intent,
                                    std::function<bool()> permitCurrent);

// Whether the island's render surface was given up cleanly for the map: no receipt with nothing
// held, a clean release with nothing left, or a parked game within 12 pictures and 64 MiB; and
// afterwards nothing holds the surface.
[[nodiscard]] bool islandMapDepartureReleaseAccepted(const std::optional<IslandRenderReleaseReceipt> &receipt,
                                                     bool leaseAfter, IslandRenderSurfacePhase phaseAfter);
