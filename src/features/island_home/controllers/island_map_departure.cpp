/*
 * Runs the departure as one coroutine whose only wait is the surface release. Until then it fills
 * in the intent and clears the travel record; afterwards it must find itself still current before
 * it judges the release and replaces the route.
 */
#include "features/island_home/controllers/island_map_departure.h"

#include "shared/errors/state_error.h"

bool islandMapDepartureReleaseAccepted(const std::optional<IslandRenderReleaseReceipt> &receipt, bool leaseAfter,
                                       IslandRenderSurfacePhase phaseAfter)
{
    const bool settled = !leaseAfter
                         && (phaseAfter == IslandRenderSurfacePhase::idle || phaseAfter == IslandRenderSurfacePhase::detached);
    // A missing receipt passes only because the surface is already known to be settled: no lease,
    // phase idle and no receipt gives true, while an unacceptable receipt gives false in that same
    // state.
    return settled && (!receipt || receipt->isAcceptable());
}

QCoro::Task<bool> departToIslandMap(IslandMapDepartureSteps steps, IslandMapEntryIntent intent,
                                    std::function<bool()> permitCurrent)
{
    const auto shown = [&steps, &permitCurrent] {
        return (!permitCurrent || permitCurrent()) && (!steps.stillShown || steps.stillShown());
    };
    if (!shown()) {
        co_return false;
    }
    if (steps.palette) {
        if (auto palette = steps.palette(intent.sourceIslandId)) {
            intent.palette = std::move(palette);
        }
    }
    // The reset comes before the travel id is read, so its own effect on the record cannot pass
    // for a newer travel.
    if (steps.travel && steps.travel->state().phase != IslandTravelPhase::idle) {
        steps.travel->reset();
    }
    // A travel begun while the surface is given up is newer than this departure.
    const quint64 travelId = steps.travel ? steps.travel->state().travelId : 0;
    const auto current = [&] { return shown() && (!steps.travel || steps.travel->state().travelId == travelId); };
    if (!steps.surface) {
        co_return false;
    }
    const std::shared_ptr<IslandRenderSurfaceGateway> surface = steps.surface;
    const std::optional<IslandRenderReleaseReceipt> receipt = co_await surface->releaseCurrent();
    // Checked before the release is judged, so an overtaken departure ends with false instead of
    // throwing over a surface that something newer may hold.
    if (!current()) {
        co_return false;
    }
    if (!islandMapDepartureReleaseAccepted(receipt, surface->hasLease(), surface->phase())) {
        throw StateError("The current island render surface did not detach cleanly.");
    }
    steps.replaceWithMap(intent);
    co_return true;
}
