#pragma once

#include "base/providers/provider.h"

#include "features/island_map/travel/island_travel_controller.h"
#include "features/island_map/travel/island_travel_providers.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// Prefetches a destination's scene; callers ignore its result and errors.
using IslandTravelDestinationPrefetch = std::function<QCoro::Task<void>(const QString &islandId)>;

namespace providers {
class Ref;
}

// Loads the destination's scene for the current travel through the scene prefetch hand-off,
// which holds it until the island screen takes it over; the hand-off follows the travel state,
// so a prefetch of a travel that no longer runs is dropped.
[[nodiscard]] IslandTravelDestinationPrefetch createIslandTravelDestinationPrefetch(providers::Ref &ref);

inline const providers::Provider<IslandTravelDestinationPrefetch> islandTravelDestinationPrefetchProvider{
    [](providers::Ref &ref) { return createIslandTravelDestinationPrefetch(ref); },
    {.name = "islandTravelDestinationPrefetch"}};
