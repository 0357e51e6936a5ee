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

// Loads an island ahead of a visit: its scene (for the active travel bound there, through the
// scene prefetch hand-off, which holds it until the island screen takes it over and drops it once
// that travel no longer runs; otherwise a plain refresh) and its growth when stale. Fails when
// either fails.
[[nodiscard]] IslandTravelDestinationPrefetch createIslandTravelDestinationPrefetch(providers::Ref &ref);

inline const providers::Provider<IslandTravelDestinationPrefetch> islandTravelDestinationPrefetchProvider{
    [](providers::Ref &ref) { return createIslandTravelDestinationPrefetch(ref); },
    {.name = "islandTravelDestinationPrefetch"}};
