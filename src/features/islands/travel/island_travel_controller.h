#pragma once

#include "base/providers/provider.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

enum class IslandTravelPhase { idle, covering, committingRoute, awaitingDestination, revealing, recovery };

enum class IslandTravelOrigin { archipelago, island };

// The route extra of a travel's destination island.
struct IslandArrivalIntent {
    IslandTravelOrigin origin = IslandTravelOrigin::archipelago;
    quint64 travelId = 0;
    std::optional<QString> sourceIslandId;
    QString destinationIslandId;

    [[nodiscard]] bool matchesRoute(const QString &islandId) const { return destinationIslandId == islandId; }
};

// The route extra of "/island-map".
struct IslandMapEntryIntent {
    std::optional<QString> focusIslandId;
};

struct IslandTravelState {
    IslandTravelPhase phase = IslandTravelPhase::idle;
    quint64 travelId = 0;
    std::optional<QString> sourceIslandId;
    std::optional<QString> destinationIslandId;
};

// The app-wide travel between islands: covers the screen, commits the destination route and
// waits for its first scene.
class IslandTravelController final : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] const IslandTravelState &state() const { return _state; }

    // Replaces the state and notifies; the travel flow drives its phases through it.
    void setState(IslandTravelState state)
    {
        _state = std::move(state);
        emit changed();
    }
    // Back to idle (travel id + 1).
    void reset();
    // Releases the travel and sets idle (travel id + 1) without notifying.
    void handleRouterDisposal();
    // Ends a matching travel whose destination route closed before it was acknowledged; whether it
    // acted.
    bool reconcileRouteClosedBeforeAcknowledgement(quint64 travelId, const QString &sourceIslandId,
                                                   const QString &destinationIslandId);
    // A new arrival intent for a travel that is awaiting or recovering its destination.
    [[nodiscard]] std::optional<IslandArrivalIntent> retryDestination();

signals:
    void changed();

private:
    IslandTravelState _state;
};

inline const providers::Provider<std::shared_ptr<IslandTravelController>> islandTravelControllerProvider =
    providers::Provider<std::shared_ptr<IslandTravelController>>::notifying(
        [](providers::Ref &) { return std::make_shared<IslandTravelController>(); }, &IslandTravelController::changed,
        {.name = "islandTravelController"});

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
