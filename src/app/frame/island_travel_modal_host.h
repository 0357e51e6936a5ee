#pragma once

#include "base/async/scheduler.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// Calls `onChange` (in the thread of `context`, while it lives) on every change of the source.
using IslandTravelModalHostListen =
    std::function<QMetaObject::Connection(QObject *context, std::function<void()> onChange)>;

// The travel state as the host reads it; the phases are those of `IslandTravelPhase`.
enum class IslandTravelModalHostPhase { idle, covering, committingRoute, awaitingDestination, revealing, recovery };

struct IslandTravelModalHostState {
    IslandTravelModalHostPhase phase = IslandTravelModalHostPhase::idle;
    quint64 travelId = 0;
    std::optional<QString> sourceIslandId;
    std::optional<QString> destinationIslandId;
};

// What the host uses of the app-wide travel controller (see bindIslandTravelModalHostTravel).
struct IslandTravelModalHostTravel {
    IslandTravelModalHostListen listen;
    std::function<IslandTravelModalHostState()> state;
    std::function<void()> reset;
    // (travel id, source island id, destination island id); whether it acted.
    std::function<bool(quint64, const QString &, const QString &)> reconcileRouteClosedBeforeAcknowledgement;
};

// What the host uses of the router: its route-information notifications and the matched location
// of its last route match (see bindIslandTravelModalHostRouter).
struct IslandTravelModalHostRouter {
    IslandTravelModalHostListen listen;
    std::function<QString()> matchedLocation;
};

// The outermost layer of every routed page: the travel veil above the application, the
// application out of focus and accessibility while a travel covers it, and the travel state kept
// honest with the router, which may settle away from a travel's destination (a back action, a
// redirect, a sign-out) without the travel controller knowing.
class IslandTravelModalHost final : public QWidget {
    Q_OBJECT
public:
    // `islandRoute` gives the route of an island ("/islands/<id>"); `veil` is the full-screen
    // travel veil (with its retry and return-to-map actions), taken over like `content`.
    IslandTravelModalHost(IslandTravelModalHostTravel travel, QWidget *content, QWidget *veil,
                          IslandTravelModalHostRouter router, std::function<QString(const QString &)> islandRoute,
                          async::Scheduler &scheduler, QWidget *parent = nullptr);
    ~IslandTravelModalHost() override;

    // Moves the route listener to another router.
    void setRouter(IslandTravelModalHostRouter router);

    [[nodiscard]] QWidget *content() const { return _content; }
    [[nodiscard]] QWidget *veil() const { return _veil; }
    // The application below is out of focus and accessibility.
    [[nodiscard]] bool isContentExcluded() const { return _contentExcluded; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply();
    void reconcileRoute();
    void reconcileSettledRoute();
    void setContentExcluded(bool excluded);

    IslandTravelModalHostTravel _travel;
    IslandTravelModalHostRouter _router;
    std::function<QString(const QString &)> _islandRoute;
    async::Scheduler &_scheduler;
    QWidget *_content;
    QWidget *_veil;
    QMetaObject::Connection _travelConnection;
    QMetaObject::Connection _routerConnection;
    quint64 _routerSerial = 0;
    bool _checkScheduled = false;
    bool _contentExcluded = false;
    QPointer<QWidget> _focusBeforeExclusion;
    async::ScopedTimer _checkTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

template <typename Phase>
[[nodiscard]] IslandTravelModalHostPhase islandTravelModalHostPhase(Phase phase)
{
    switch (phase) {
    case Phase::idle: return IslandTravelModalHostPhase::idle;
    case Phase::covering: return IslandTravelModalHostPhase::covering;
    case Phase::committingRoute: return IslandTravelModalHostPhase::committingRoute;
    case Phase::awaitingDestination: return IslandTravelModalHostPhase::awaitingDestination;
    case Phase::revealing: return IslandTravelModalHostPhase::revealing;
    case Phase::recovery: return IslandTravelModalHostPhase::recovery;
    }
    return IslandTravelModalHostPhase::idle;
}

// Binds the host to the travel controller (`IslandTravelController`: changed(), state(), reset(),
// reconcileRouteClosedBeforeAcknowledgement()). The host keeps it alive.
template <typename Controller>
[[nodiscard]] IslandTravelModalHostTravel bindIslandTravelModalHostTravel(std::shared_ptr<Controller> travel)
{
    return {.listen = [travel](QObject *context, std::function<void()> onChange) {
                return QObject::connect(travel.get(), &Controller::changed, context, std::move(onChange));
            },
            .state = [travel] {
                const auto &state = travel->state();
                return IslandTravelModalHostState{.phase = islandTravelModalHostPhase(state.phase),
                                                  .travelId = static_cast<quint64>(state.travelId),
                                                  .sourceIslandId = state.sourceIslandId,
                                                  .destinationIslandId = state.destinationIslandId};
            },
            .reset = [travel] { travel->reset(); },
            .reconcileRouteClosedBeforeAcknowledgement =
                [travel](quint64 travelId, const QString &source, const QString &destination) {
                    return travel->reconcileRouteClosedBeforeAcknowledgement(travelId, source, destination);
                }};
}

// Binds the host to a router (`VantrelRouter`: changed(), matchedLocation()).
template <typename Router>
[[nodiscard]] IslandTravelModalHostRouter bindIslandTravelModalHostRouter(Router &router)
{
    QPointer<Router> guarded(&router);
    return {.listen = [guarded](QObject *context, std::function<void()> onChange) {
                return guarded ? QObject::connect(guarded.data(), &Router::changed, context, std::move(onChange))
                               : QMetaObject::Connection();
            },
            .matchedLocation = [guarded] { return guarded ? guarded->matchedLocation() : QString(); }};
}
