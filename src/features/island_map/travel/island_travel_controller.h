#pragma once

// The one application-wide travel from the archipelago map to another island, across the route
// change: the veil covers the screen, the destination route is committed and acknowledged, the
// destination becomes ready and the veil lifts. Two watchdogs and a recovery state make a stuck or
// interrupted travel visible and recoverable; every travel is reported once.

#include "base/async/scheduler.h"
#include "core/monitoring/island_travel_telemetry.h"
#include "shared/scene/scene_visual_palette.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

enum class IslandTravelPhase { idle, covering, committingRoute, awaitingDestination, revealing, recovery };

enum class IslandTravelRecoveryReason {
    routeCommitFailed,
    routeAcknowledgementTimedOut,
    routeClosedBeforeAcknowledgement,
    lifecycleInterrupted,
    destinationTimedOut,
};

enum class IslandTravelOrigin { archipelago };

// The route extra of a travel's destination island.
struct IslandArrivalIntent {
    IslandTravelOrigin origin = IslandTravelOrigin::archipelago;
    quint64 travelId = 0;
    std::optional<QString> sourceIslandId;
    QString destinationIslandId;

    [[nodiscard]] bool matchesRoute(const QString &islandId) const { return destinationIslandId == islandId; }
};

// The route extra of "/island-map": the island the user left and how it stood on screen.
struct IslandMapEntryIntent {
    QString sourceIslandId;
    std::optional<SceneVisualPalette> palette;
    std::optional<double> entryScale;    // the island's width on screen, in pixels
    std::optional<QPointF> focalPoint;   // the island's centre, as fractions of the viewport
};

// A permit to leave an island for the map, held while the departure runs: whether it still
// holds, and giving it back.
struct IslandMapDepartureAuthorization {
    std::function<bool()> isCurrent;
    std::function<void()> abandon;
};

struct IslandTravelState {
    IslandTravelPhase phase = IslandTravelPhase::idle;
    quint64 travelId = 0;
    quint64 travelSequence = 0;
    std::optional<QString> sourceIslandId;
    std::optional<QString> destinationIslandId;
    std::optional<IslandTravelRecoveryReason> recoveryReason;
    std::optional<quint64> recoveredTravelId;
    bool destinationSlow = false;

    [[nodiscard]] bool hasActiveTravel() const
    {
        return phase != IslandTravelPhase::idle && phase != IslandTravelPhase::recovery;
    }
};

// Paints the map's sea behind a travel picture: (painter, size painted into, opacity).
using IslandTravelSeaPainter = std::function<void(QPainter &, const QSizeF &, double)>;

// The miniature of a travel's destination, captured on the map at departure. Disposing frees the
// bitmap, once.
class IslandTravelVisual final {
public:
    IslandTravelVisual(QString islandId, QImage bitmap, QRectF islandRect, QSizeF viewportSize,
                       SceneColor backdropColor, IslandTravelSeaPainter seaPainter);

    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] const QImage &bitmap() const { return _bitmap; }
    [[nodiscard]] QRectF islandRect() const { return _islandRect; }
    [[nodiscard]] QSizeF viewportSize() const { return _viewportSize; }
    [[nodiscard]] SceneColor backdropColor() const { return _backdropColor; }
    [[nodiscard]] const IslandTravelSeaPainter &seaPainter() const { return _seaPainter; }
    [[nodiscard]] bool disposed() const { return _disposed; }
    void dispose();

private:
    QString _islandId;
    QImage _bitmap;
    QRectF _islandRect;
    QSizeF _viewportSize;
    SceneColor _backdropColor;
    IslandTravelSeaPainter _seaPainter;
    bool _disposed = false;
};

// Hands one report to the service; its failure is the caller's to swallow.
using IslandTravelReport = std::function<QCoro::Task<void>(IslandTravelTelemetry)>;

class IslandTravelController final : public QObject {
    Q_OBJECT
public:
    static constexpr async::Millis routeAcknowledgementTimeout{1200};
    static constexpr async::Millis destinationTimeout{5000};

    IslandTravelController(std::shared_ptr<async::Scheduler> scheduler, QString platform, IslandTravelReport report);
    ~IslandTravelController() override;

    [[nodiscard]] const IslandTravelState &state() const { return _state; }
    [[nodiscard]] const std::shared_ptr<IslandTravelVisual> &visual() const { return _visual; }

    // From idle or recovery; refused during a travel or with a visual of another island.
    std::optional<IslandArrivalIntent> beginTravel(const QString &sourceIslandId, const QString &destinationIslandId,
                                                   std::shared_ptr<IslandTravelVisual> visual = {});
    using Navigate = std::function<QCoro::Task<void>(IslandArrivalIntent)>;
    // Performs the route change; its failure puts the travel into recovery and is not rethrown.
    QCoro::Task<void> commitRoute(IslandArrivalIntent intent, Navigate navigate);
    void reportRouteCommitFailure(const IslandArrivalIntent &intent);
    bool acknowledgeRoute(const IslandArrivalIntent &intent);
    bool beginReveal(quint64 travelId, const QString &islandId);
    bool completeReveal(quint64 travelId);
    std::optional<IslandArrivalIntent> retryDestination();
    bool reconcileRouteClosedBeforeAcknowledgement(quint64 travelId, const QString &sourceIslandId,
                                                   const QString &destinationIslandId);
    // Back to idle (travel id + 1).
    void reset();
    // As reset, without notifying: the router is going away.
    void handleRouterDisposal();
    // "resumed", "inactive", "paused", "detached" or "hidden".
    void handleLifecycleState(const QString &lifecycle);
    void setReducedMotion(bool reducedMotion) { _tracker.reducedMotion = reducedMotion; }
    void dispose();

    // Replaces the state as it is (tests and tools that stage a travel).
    void setState(IslandTravelState state) { setStateAndNotify(std::move(state)); }

signals:
    void changed();

private:
    struct Tracker {
        std::optional<async::Millis> startedAt;
        QString lifecycle = QStringLiteral("resumed");
        bool routeChanged = false;
        bool destinationReady = false;
        bool reducedMotion = false;
        int retryCount = 0;
    };

    [[nodiscard]] bool matches(const IslandArrivalIntent &intent) const;
    void setStateAndNotify(IslandTravelState state);
    void enterRecovery(IslandTravelRecoveryReason reason);
    void armRouteAcknowledgementWatchdog(quint64 travelId);
    void armDestinationWatchdog(quint64 travelId);
    void releaseVisual();
    void cancelTimers();
    [[nodiscard]] IslandTravelState idleAfter() const;
    void report(const QString &phase, const QString &result, const QString &timeoutKind);
    void reportRecovery(IslandTravelRecoveryReason reason);

    std::shared_ptr<async::Scheduler> _scheduler;
    QString _platform;
    IslandTravelReport _report;
    IslandTravelState _state;
    Tracker _tracker;
    std::shared_ptr<IslandTravelVisual> _visual;
    async::ScopedTimer _routeTimer;
    async::ScopedTimer _destinationTimer;
    bool _disposed = false;
};

// The telemetry result and timeout kind of a recovery reason.
[[nodiscard]] QString islandTravelRecoveryResult(IslandTravelRecoveryReason reason);
[[nodiscard]] QString islandTravelRecoveryTimeoutKind(IslandTravelRecoveryReason reason);
