/*
 * Ends or repeats an island travel by comparing the travel state with the router's current
 * location, and navigates only when the two differ. Both functions take the destination id before
 * they change the travel, then let the location decide between popping, going elsewhere and
 * staying put. The retry also starts a prefetch that runs beside the navigation and cannot hold it
 * up.
 */
#include "app/bootstrap/island_travel_actions.h"

#include "base/async/outcome.h"
#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "base/log/safe_debug_log.h"

namespace {

// Takes both arguments by value because the caller drops the task without awaiting it: the
// coroutine keeps its own copies once the caller's references are gone.
QCoro::Task<void> prefetchIgnoringOutcome(IslandTravelDestinationPrefetch prefetch, QString islandId)
{
    const auto outcome = co_await async::attempt(async::invokeTask(prefetch, islandId));
    if (outcome.failed()) {
        safeDebugLog("island-travel-retry-prefetch", outcome.error());
    }
}

} // namespace

void returnIslandTravelToMap(IslandTravelController &travel, VantrelRouter &router)
{
    // A copy, taken before the reset, so the comparison below does not depend on what the reset
    // leaves in the state.
    const std::optional<QString> destination = travel.state().destinationIslandId;
    travel.reset();
    const QString location = router.matchedLocation();
    if (destination && location == AppRoutes::island(*destination) && router.canPop()) {
        router.pop();
        return;
    }
    if (location != QLatin1String(AppRoutes::islandMap)) {
        router.go(QString::fromLatin1(AppRoutes::islandMap));
    }
}

void retryIslandTravelDestination(IslandTravelController &travel, const IslandTravelDestinationPrefetch &prefetch,
                                  VantrelRouter &router)
{
    const std::optional<QString> destination = travel.state().destinationIslandId;
    if (!destination) {
        return;
    }
    if (router.matchedLocation() == QLatin1String(AppRoutes::islandMap)) {
        travel.reset();
        return;
    }
    if (prefetch) {
        prefetchIgnoringOutcome(prefetch, *destination);
    }
    const std::optional<IslandArrivalIntent> intent = travel.retryDestination();
    // Without an intent, or with an id that fails the safety check, the location stays as it is.
    if (intent && router.matchedLocation() != AppRoutes::island(*destination) && AppRoutes::isSafeId(*destination)) {
        router.go(AppRoutes::island(*destination), *intent);
    }
}
