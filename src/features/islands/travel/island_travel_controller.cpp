/*
 * Takes a travel back to idle or into another wait for its destination. Each of these changes
 * raises the travel id by one, so that work begun under the earlier id no longer matches the
 * state.
 */
#include "features/islands/travel/island_travel_controller.h"

void IslandTravelController::reset()
{
    _state = IslandTravelState{.phase = IslandTravelPhase::idle, .travelId = _state.travelId + 1};
    emit changed();
}

// Makes the same state change as reset() but emits nothing, so listeners of changed() are not
// called.
void IslandTravelController::handleRouterDisposal()
{
    _state = IslandTravelState{.phase = IslandTravelPhase::idle, .travelId = _state.travelId + 1};
}

std::optional<IslandArrivalIntent> IslandTravelController::retryDestination()
{
    const bool retryable =
        _state.phase == IslandTravelPhase::awaitingDestination || _state.phase == IslandTravelPhase::recovery;
    if (!retryable || !_state.sourceIslandId || !_state.destinationIslandId) {
        return std::nullopt;
    }
    // Travel 7 in recovery becomes travel 8 awaiting its destination, and the intent below carries
    // 8 because it is read after the increment.
    _state.phase = IslandTravelPhase::awaitingDestination;
    _state.travelId += 1;
    emit changed();
    return IslandArrivalIntent{.origin = IslandTravelOrigin::archipelago,
                               .travelId = _state.travelId,
                               .sourceIslandId = _state.sourceIslandId,
                               .destinationIslandId = *_state.destinationIslandId};
}

bool IslandTravelController::reconcileRouteClosedBeforeAcknowledgement(quint64 travelId, const QString &sourceIslandId,
                                                                       const QString &destinationIslandId)
{
    // A close reported for travel 7 after a retry made it 8 fails here and leaves the retry
    // running.
    const bool matches = _state.travelId == travelId && _state.sourceIslandId == sourceIslandId
                         && _state.destinationIslandId == destinationIslandId;
    const bool open = _state.phase == IslandTravelPhase::recovery || _state.phase == IslandTravelPhase::awaitingDestination
                      || _state.phase == IslandTravelPhase::committingRoute;
    if (!matches || !open) {
        return false;
    }
    reset();
    return true;
}
