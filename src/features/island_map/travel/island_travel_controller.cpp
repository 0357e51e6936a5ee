/*
 * Carries one travel between islands from the covering veil to the reveal. beginTravel takes the
 * picture and hands out an intent, commitRoute navigates, acknowledgeRoute confirms the new route,
 * and beginReveal and completeReveal finish. Two watchdogs cover the route and the destination,
 * and failures go to a recovery state that can be retried or reset. The travel id rises whenever a
 * travel starts, is retried, recovers or ends, so late timers and old intents no longer match.
 * Timing and retry counts gathered on the way go out as one report per started clock.
 */
#include "features/island_map/travel/island_travel_controller.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"

#include <QPointer>

IslandTravelVisual::IslandTravelVisual(QString islandId, QImage bitmap, QRectF islandRect, QSizeF viewportSize,
                                       SceneColor backdropColor, IslandTravelSeaPainter seaPainter)
    : _islandId(std::move(islandId))
    , _bitmap(std::move(bitmap))
    , _islandRect(islandRect)
    , _viewportSize(viewportSize)
    , _backdropColor(backdropColor)
    , _seaPainter(std::move(seaPainter))
{
}

// Frees the picture and the painter at once, even while others still share the object; a second
// call does nothing.
void IslandTravelVisual::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    _bitmap = QImage();
    _seaPainter = {};
}

QString islandTravelRecoveryResult(IslandTravelRecoveryReason reason)
{
    switch (reason) {
    case IslandTravelRecoveryReason::routeCommitFailed: return QStringLiteral("route_commit_failed");
    case IslandTravelRecoveryReason::routeAcknowledgementTimedOut: return QStringLiteral("route_acknowledgement_timeout");
    case IslandTravelRecoveryReason::routeClosedBeforeAcknowledgement:
        return QStringLiteral("route_closed_before_acknowledgement");
    case IslandTravelRecoveryReason::lifecycleInterrupted: return QStringLiteral("lifecycle_interrupted");
    // Leaves the switch for the shared return below, so the function has a result on every path.
    case IslandTravelRecoveryReason::destinationTimedOut: break;
    }
    return QStringLiteral("destination_timeout");
}

QString islandTravelRecoveryTimeoutKind(IslandTravelRecoveryReason reason)
{
    switch (reason) {
    case IslandTravelRecoveryReason::routeAcknowledgementTimedOut: return QStringLiteral("route");
    case IslandTravelRecoveryReason::destinationTimedOut: return QStringLiteral("destination");
    // The other reasons are no timeouts.
    default: return QStringLiteral("none");
    }
}

IslandTravelController::IslandTravelController(std::shared_ptr<async::Scheduler> scheduler, QString platform,
                                               IslandTravelReport report)
    : _scheduler(std::move(scheduler)), _platform(std::move(platform)), _report(std::move(report))
{
}

IslandTravelController::~IslandTravelController()
{
    dispose();
}

// All three ids must agree. An intent from before a retry or recovery fails on the travel id
// alone, even between the same two islands.
bool IslandTravelController::matches(const IslandArrivalIntent &intent) const
{
    return intent.travelId == _state.travelId && intent.sourceIslandId == _state.sourceIslandId
           && std::optional<QString>(intent.destinationIslandId) == _state.destinationIslandId;
}

// The single place that emits changed; after disposal the state stays frozen and nobody is
// notified.
void IslandTravelController::setStateAndNotify(IslandTravelState state)
{
    if (_disposed) {
        return;
    }
    _state = std::move(state);
    emit changed();
}

std::optional<IslandArrivalIntent> IslandTravelController::beginTravel(const QString &sourceIslandId,
                                                                       const QString &destinationIslandId,
                                                                       std::shared_ptr<IslandTravelVisual> visual)
{
    if (_disposed || _state.hasActiveTravel()) {
        return std::nullopt;
    }
    // A picture already disposed or showing another island is refused before anything here
    // changes, so the caller can still restore its own view.
    if (visual && (visual->disposed() || visual->islandId() != destinationIslandId)) {
        return std::nullopt;
    }
    // From here the controller decides when the picture is disposed; a picture left from before
    // goes first.
    releaseVisual();
    _visual = std::move(visual);
    _tracker.startedAt = _scheduler->monotonicNow();
    _tracker.routeChanged = false;
    _tracker.destinationReady = false;
    _tracker.retryCount = 0;
    _routeTimer.cancel();
    // The sequence rises only here, while retries and recoveries raise just the travel id. From id
    // 4 and sequence 2 a start gives 5 and 3, and a retry of it 6 and 3.
    IslandTravelState next{.phase = IslandTravelPhase::covering,
                           .travelId = _state.travelId + 1,
                           .travelSequence = _state.travelSequence + 1,
                           .sourceIslandId = sourceIslandId,
                           .destinationIslandId = destinationIslandId};
    setStateAndNotify(next);
    // Runs from the start of the veil and so covers navigation as well as loading.
    armDestinationWatchdog(next.travelId);
    return IslandArrivalIntent{.origin = IslandTravelOrigin::archipelago,
                               .travelId = next.travelId,
                               .sourceIslandId = sourceIslandId,
                               .destinationIslandId = destinationIslandId};
}

// Moves a covering travel to its route. A navigation that succeeds does not advance the phase;
// that takes acknowledgeRoute, called by whoever sees the route arrive.
QCoro::Task<void> IslandTravelController::commitRoute(IslandArrivalIntent intent, Navigate navigate)
{
    // A stale intent or a second commit of the same one ends here without navigating.
    if (!matches(intent) || _state.phase != IslandTravelPhase::covering) {
        co_return;
    }
    IslandTravelState next = _state;
    next.phase = IslandTravelPhase::committingRoute;
    next.destinationSlow = false;
    setStateAndNotify(next);
    // Armed before navigating, so a navigation that never finishes is caught too.
    armRouteAcknowledgementWatchdog(intent.travelId);
    // The controller may be destroyed while the navigation is pending.
    QPointer<IslandTravelController> self(this);
    auto outcome = co_await async::attempt(async::invokeTask(navigate, intent));
    if (!self) {
        co_return;
    }
    if (!outcome.succeeded()) {
        safeDebugLog("island-travel-route-commit-failed");
        reportRouteCommitFailure(intent);
    }
}

// Handles a failure that may arrive after the watchdog already acted. If travel 5 timed out, the
// state holds id 6 with recovered id 5, so the late failure of 5 no longer matches as current but
// is recognised as the recovered one, and the travel resets to idle. A failure of the current
// travel enters recovery.
void IslandTravelController::reportRouteCommitFailure(const IslandArrivalIntent &intent)
{
    const bool recoveryOfIt = _state.phase == IslandTravelPhase::recovery
                              && _state.recoveredTravelId == intent.travelId
                              && _state.sourceIslandId == intent.sourceIslandId
                              && _state.destinationIslandId == std::optional<QString>(intent.destinationIslandId);
    if (recoveryOfIt) {
        reset();
    } else if (matches(intent)) {
        enterRecovery(IslandTravelRecoveryReason::routeCommitFailed);
    }
}

void IslandTravelController::armRouteAcknowledgementWatchdog(quint64 travelId)
{
    _routeTimer = _scheduler->after(routeAcknowledgementTimeout, [this, travelId] {
        // Both tests are needed: the id rules out a later travel, the phase one that was
        // acknowledged in the meantime.
        if (_state.travelId == travelId && _state.phase == IslandTravelPhase::committingRoute) {
            enterRecovery(IslandTravelRecoveryReason::routeAcknowledgementTimedOut);
        }
    });
}

void IslandTravelController::armDestinationWatchdog(quint64 travelId)
{
    _destinationTimer = _scheduler->after(destinationTimeout, [this, travelId] {
        if (_state.travelId != travelId || !_state.hasActiveTravel()) {
            return;
        }
        // Once the route is acknowledged the destination is merely slow, so the travel goes on and
        // only the flag is raised. In an earlier phase the same delay means recovery.
        if (_state.phase == IslandTravelPhase::awaitingDestination) {
            IslandTravelState next = _state;
            next.destinationSlow = true;
            setStateAndNotify(next);
        } else {
            enterRecovery(IslandTravelRecoveryReason::destinationTimedOut);
        }
    });
}

// Accepts an acknowledgement only for the current travel while its route is being committed, so a
// repeated one returns false. The destination watchdog keeps running.
bool IslandTravelController::acknowledgeRoute(const IslandArrivalIntent &intent)
{
    if (!matches(intent) || _state.phase != IslandTravelPhase::committingRoute) {
        return false;
    }
    _routeTimer.cancel();
    _tracker.routeChanged = true;
    IslandTravelState next = _state;
    next.phase = IslandTravelPhase::awaitingDestination;
    next.destinationSlow = false;
    setStateAndNotify(next);
    return true;
}

bool IslandTravelController::beginReveal(quint64 travelId, const QString &islandId)
{
    if (travelId != _state.travelId || _state.phase != IslandTravelPhase::awaitingDestination
        || _state.destinationIslandId != islandId) {
        return false;
    }
    // The destination is ready, so its watchdog must not turn the reveal into a recovery.
    _destinationTimer.cancel();
    _tracker.destinationReady = true;
    IslandTravelState next = _state;
    next.phase = IslandTravelPhase::revealing;
    next.destinationSlow = false;
    setStateAndNotify(next);
    return true;
}

// Reports the success and resets to idle, which also disposes of the picture.
bool IslandTravelController::completeReveal(quint64 travelId)
{
    if (travelId != _state.travelId || _state.phase != IslandTravelPhase::revealing) {
        return false;
    }
    report(QStringLiteral("revealing"), QStringLiteral("presented"), QStringLiteral("none"));
    reset();
    return true;
}

// Starts again on the same islands, either from recovery or while still waiting. It returns to
// awaitingDestination without committing a route, so the caller must use the new intent; the old
// one no longer matches.
std::optional<IslandArrivalIntent> IslandTravelController::retryDestination()
{
    const bool retryable =
        _state.phase == IslandTravelPhase::awaitingDestination || _state.phase == IslandTravelPhase::recovery;
    if (_disposed || !retryable || !_state.sourceIslandId || !_state.destinationIslandId) {
        return std::nullopt;
    }
    // The recovery's report used up the clock, so timing starts afresh. A retry while still
    // waiting keeps the first start.
    if (!_tracker.startedAt) {
        _tracker.startedAt = _scheduler->monotonicNow();
    }
    _tracker.retryCount += 1;
    IslandTravelState next{.phase = IslandTravelPhase::awaitingDestination,
                           .travelId = _state.travelId + 1,
                           .travelSequence = _state.travelSequence,
                           .sourceIslandId = _state.sourceIslandId,
                           .destinationIslandId = _state.destinationIslandId};
    setStateAndNotify(next);
    armDestinationWatchdog(next.travelId);
    return IslandArrivalIntent{.origin = IslandTravelOrigin::archipelago,
                               .travelId = next.travelId,
                               .sourceIslandId = next.sourceIslandId,
                               .destinationIslandId = *next.destinationIslandId};
}

// Ends the running attempt: picture and timers go, the failure is reported, and the islands are
// kept for retryDestination. The failed id moves to recoveredTravelId, by which late news of that
// attempt is still recognised.
void IslandTravelController::enterRecovery(IslandTravelRecoveryReason reason)
{
    releaseVisual();
    cancelTimers();
    reportRecovery(reason);
    IslandTravelState next{.phase = IslandTravelPhase::recovery,
                           .travelId = _state.travelId + 1,
                           .travelSequence = _state.travelSequence,
                           .sourceIslandId = _state.sourceIslandId,
                           .destinationIslandId = _state.destinationIslandId,
                           .recoveryReason = reason,
                           .recoveredTravelId = _state.travelId};
    setStateAndNotify(next);
}

void IslandTravelController::handleLifecycleState(const QString &lifecycle)
{
    // Recorded even with no travel active, since the next report includes it.
    _tracker.lifecycle = lifecycle;
    if (lifecycle != QLatin1String("resumed") && _state.hasActiveTravel()) {
        enterRecovery(IslandTravelRecoveryReason::lifecycleInterrupted);
    }
}

// Settles a route that closed early and tells whether the closing belonged to this travel. False
// leaves the state untouched, as it does while covering or revealing.
bool IslandTravelController::reconcileRouteClosedBeforeAcknowledgement(quint64 travelId, const QString &sourceIslandId,
                                                                       const QString &destinationIslandId)
{
    const bool sameIslands =
        _state.sourceIslandId == sourceIslandId && _state.destinationIslandId == destinationIslandId;
    if (!sameIslands) {
        return false;
    }
    // The recovery has already been reported, so resetting is enough.
    if (_state.phase == IslandTravelPhase::recovery && _state.recoveredTravelId == travelId) {
        reset();
        return true;
    }
    if (_state.travelId != travelId) {
        return false;
    }
    if (_state.phase == IslandTravelPhase::awaitingDestination) {
        reset();
        return true;
    }
    if (_state.phase == IslandTravelPhase::committingRoute) {
        // The route closed before it was acknowledged, which counts as a failure and is reported
        // before the reset.
        reportRecovery(IslandTravelRecoveryReason::routeClosedBeforeAcknowledgement);
        reset();
        return true;
    }
    return false;
}

// The raised id keeps intents of the ended travel from matching; the sequence is carried on so
// that the next travel gets a new one.
IslandTravelState IslandTravelController::idleAfter() const
{
    return IslandTravelState{.phase = IslandTravelPhase::idle,
                             .travelId = _state.travelId + 1,
                             .travelSequence = _state.travelSequence};
}

void IslandTravelController::reset()
{
    releaseVisual();
    cancelTimers();
    setStateAndNotify(idleAfter());
}

void IslandTravelController::handleRouterDisposal()
{
    releaseVisual();
    cancelTimers();
    if (!_disposed) {
        // Set directly, not through setStateAndNotify, so no listener is called while the router
        // is being torn down.
        _state = idleAfter();
    }
}

void IslandTravelController::dispose()
{
    if (_disposed) {
        return;
    }
    releaseVisual();
    // Set before the rest so that any later state change is dropped. The destructor calls this as
    // well, and the test above makes the second call harmless.
    _disposed = true;
    cancelTimers();
    disconnect(this, &IslandTravelController::changed, nullptr, nullptr);
}

void IslandTravelController::releaseVisual()
{
    // The member is emptied before dispose runs, so the same picture cannot be released from here
    // twice.
    if (auto visual = std::exchange(_visual, {})) {
        visual->dispose();
    }
}

void IslandTravelController::cancelTimers()
{
    _routeTimer.cancel();
    _destinationTimer.cancel();
}

void IslandTravelController::reportRecovery(IslandTravelRecoveryReason reason)
{
    report(QStringLiteral("recovery"), islandTravelRecoveryResult(reason), islandTravelRecoveryTimeoutKind(reason));
}

// Sends at most one report per started clock. The clock is cleared even when no report function is
// set, and a second call does nothing until beginTravel or retryDestination starts it again.
void IslandTravelController::report(const QString &phase, const QString &result, const QString &timeoutKind)
{
    if (!_tracker.startedAt) {
        return;
    }
    const auto elapsed = _scheduler->monotonicNow() - *_tracker.startedAt;
    _tracker.startedAt.reset();
    // The limits belong to the lower bucket: exactly 1500 ms is still "up_to_1500_ms" and exactly
    // 5000 ms still the middle one.
    const QString bucket = elapsed <= async::Millis(1500)   ? QStringLiteral("up_to_1500_ms")
                           : elapsed <= async::Millis(5000) ? QStringLiteral("1501_to_5000_ms")
                                                            : QStringLiteral("over_5000_ms");
    const QString retries = _tracker.retryCount == 0   ? QStringLiteral("0")
                            : _tracker.retryCount == 1 ? QStringLiteral("1")
                                                       : QStringLiteral("2_plus");
    IslandTravelTelemetry telemetry{.phase = phase,
                                    .result = result,
                                    .elapsedBucket = bucket,
                                    .platform = _platform,
                                    .lifecycle = _tracker.lifecycle,
                                    .timeoutKind = timeoutKind,
                                    .routeChanged = _tracker.routeChanged,
                                    .destinationReady = _tracker.destinationReady,
                                    .reducedMotion = _tracker.reducedMotion,
                                    .retryBucket = retries};
    if (!_report) {
        return;
    }
    // A report that fails, at once or later, never reaches the travel.
    auto send = [](IslandTravelReport report, IslandTravelTelemetry telemetry) -> QCoro::Task<void> {
        auto outcome = co_await async::attempt(async::invokeTask(report, telemetry));
        if (!outcome.succeeded()) {
            safeDebugLog("island-travel-telemetry-failed");
        }
    };
    async::spawn(send(_report, std::move(telemetry)));
}
