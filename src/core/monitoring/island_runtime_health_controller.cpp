/*
 * Turns frame timings and direct trouble reports into at most one switch to the degraded state,
 * with telemetry for it. Frame spans collect in a window while a scene is visible, and two slow
 * windows in a row end in _degrade, which the lag and hidden-scene reports call directly. Every
 * switch passes through _enterDegraded, which admits only the first, so a later trigger neither
 * changes the state nor sends a report. The picture budget has a one-time flag of its own and goes
 * straight to _send.
 */
#include "core/monitoring/island_runtime_health_controller.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"
#include "core/monitoring/frame_timing_source.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Negative counts share "0" with zero; 2 and 40 both give "over_1".
QString countBucket(qint64 count)
{
    if (count <= 0) {
        return QStringLiteral("0");
    }
    return count == 1 ? QStringLiteral("1") : QStringLiteral("over_1");
}

// Upper bounds are inclusive: 12 gives "up_to_12", 13 gives "13_to_48" and 128 is still
// "49_to_128".
QString pictureCountBucket(qint64 count)
{
    if (count <= 12) {
        return QStringLiteral("up_to_12");
    }
    if (count <= 48) {
        return QStringLiteral("13_to_48");
    }
    return count <= 128 ? QStringLiteral("49_to_128") : QStringLiteral("over_128");
}

QString pictureBytesBucket(qint64 bytes)
{
    constexpr qint64 mib = 1024 * 1024;
    // Exactly 16 MiB (16,777,216 bytes) stays in the lowest bucket; one byte more moves to the
    // next.
    if (bytes <= 16 * mib) {
        return QStringLiteral("up_to_16_mib");
    }
    return bytes <= 64 * mib ? QStringLiteral("16_to_64_mib") : QStringLiteral("over_64_mib");
}

// Takes both arguments by value, so the coroutine frame owns them while the detached send is
// suspended.
QCoro::Task<void> sendIgnoringFailure(IslandRuntimeHealthController::Report report, IslandRuntimeHealthReport value)
{
    const auto sent = co_await async::attempt(async::invokeTask(report, value));
    if (sent.failed()) {
        safeDebugLog("island-runtime-health-report", sent.error());
    }
}

} // namespace

QString toString(IslandRuntimeDegradationReason reason)
{
    switch (reason) {
    case IslandRuntimeDegradationReason::frameBudget: return QStringLiteral("frameBudget");
    case IslandRuntimeDegradationReason::schedulerLag: return QStringLiteral("schedulerLag");
    case IslandRuntimeDegradationReason::hiddenSceneActivity: return QStringLiteral("hiddenSceneActivity");
    case IslandRuntimeDegradationReason::renderSurfaceInvariant: return QStringLiteral("renderSurfaceInvariant");
    }
    return {};
}

QString triggerName(IslandRuntimeDegradationReason reason)
{
    switch (reason) {
    case IslandRuntimeDegradationReason::frameBudget: return QStringLiteral("frame_budget");
    case IslandRuntimeDegradationReason::schedulerLag: return QStringLiteral("scheduler_lag");
    case IslandRuntimeDegradationReason::hiddenSceneActivity: return QStringLiteral("hidden_scene_activity");
    case IslandRuntimeDegradationReason::renderSurfaceInvariant: return QStringLiteral("surface_invariant");
    }
    return {};
}

IslandRuntimeHealthController::IslandRuntimeHealthController(QString platform, Report report, async::Scheduler &clock,
                                                             FrameTimingSource *frameTimings, QObject *parent)
    : QObject(parent), _platform(std::move(platform)), _report(std::move(report)), _clock(clock)
{
    if (frameTimings) {
        // The guard becomes null when this object is destroyed, so a callback that outlives it
        // drops its batch.
        QPointer<IslandRuntimeHealthController> guard(this);
        _removeFrameTimings = frameTimings->addFrameTimingsCallback([guard](const QList<qint64> &spans) {
            if (guard) {
                guard->recordFrameTotalSpans(spans);
            }
        });
    }
}

IslandRuntimeHealthController::~IslandRuntimeHealthController()
{
    dispose();
}

void IslandRuntimeHealthController::setSceneVisible(bool visible)
{
    if (_disposed) {
        return;
    }
    // The clamp absorbs an unmatched hide: at 0 it leaves 0, so the next show still gives 1.
    _visibleScenes = std::clamp(_visibleScenes + (visible ? 1 : -1), 0, kMaxVisibleScenes);
    // Hiding the last scene also drops the slow-window streak, so frames from before and after a
    // pause are never judged together.
    if (_visibleScenes == 0) {
        _resetWindow();
    }
}

void IslandRuntimeHealthController::recordFrameTotalSpans(const QList<qint64> &spansUs)
{
    if (_disposed || _state.isDegraded || _visibleScenes == 0) {
        return;
    }
    const std::chrono::milliseconds now = _clock.monotonicNow();
    // A window opens with the first batch, whose frames count in it, and is only closed by a later
    // batch, so it can last longer than kWindow.
    if (!_windowStart) {
        _windowStart = now;
    }
    _durations.append(spansUs);
    if (now - *_windowStart < kWindow) {
        return;
    }
    // Empty batches alone can let the window run out; without this exit the percentile lookup
    // would index an empty list.
    if (_durations.isEmpty()) {
        _resetWindow();
        return;
    }
    std::sort(_durations.begin(), _durations.end());
    // Index of the 95th percentile, rounded up: 100 frames give ceil(99 * 0.95) = 95, the 96th
    // smallest, so four slow frames are ignored and a fifth makes the window slow.
    const auto index = static_cast<qsizetype>(std::ceil(static_cast<double>(_durations.size() - 1) * 0.95));
    const qint64 percentile = _durations.at(std::min(index, _durations.size() - 1));
    // Exactly 50,000 us still counts as fast. A fast window breaks the streak: 60, 40, 60 ms gives
    // 1, 0, 1 and no switch.
    _slowWindows = percentile <= kSlowFrameUs ? 0 : _slowWindows + 1;
    _durations.clear();
    // The next window starts at once, and _slowWindows survives, which _resetWindow would have
    // cleared.
    _windowStart = now;
    if (_slowWindows >= 2) {
        _degrade(IslandRuntimeDegradationReason::frameBudget);
    }
}

void IslandRuntimeHealthController::reportSchedulerLag()
{
    _degrade(IslandRuntimeDegradationReason::schedulerLag);
}

void IslandRuntimeHealthController::reportHiddenSceneActivity()
{
    _degrade(IslandRuntimeDegradationReason::hiddenSceneActivity);
}

// Builds its own report instead of calling _degrade because it carries the surface count, which
// fills both count buckets, and the detach result.
void IslandRuntimeHealthController::reportRenderSurfaceInvariant(int attachedSurfaceCount, const QString &detail)
{
    if (!_enterDegraded(IslandRuntimeDegradationReason::renderSurfaceInvariant)) {
        return;
    }
    IslandRuntimeHealthReport report;
    report.result = QStringLiteral("resource_guard");
    report.trigger = QStringLiteral("surface_invariant");
    report.platform = _platform;
    report.visibility = _visibility();
    report.recoveryAction = QStringLiteral("static_scene");
    report.activeGameCountBucket = countBucket(attachedSurfaceCount);
    report.surfaceCountBucket = countBucket(attachedSurfaceCount);
    // The search is case-sensitive: "detach failed" gives "still_attached", "Detach failed" gives
    // "not_sampled".
    report.detachResult = detail.contains(QLatin1String("detach")) ? QStringLiteral("still_attached")
                                                                   : QStringLiteral("not_sampled");
    _send(std::move(report));
}

void IslandRuntimeHealthController::reportPictureBudget(int activeGameCount, qint64 pictureBytes, qint64 pictureCount)
{
    if (_disposed || _pictureBudgetReported) {
        return;
    }
    // Set before sending, so a failed send is not repeated. The degraded state is not consulted,
    // so an overrun is still reported after a switch.
    _pictureBudgetReported = true;
    IslandRuntimeHealthReport report;
    report.result = QStringLiteral("resource_guard");
    report.trigger = QStringLiteral("picture_budget");
    report.platform = _platform;
    report.visibility = _visibility();
    report.recoveryAction = QStringLiteral("drop_optional_detail");
    report.pictureCountBucket = pictureCountBucket(pictureCount);
    report.pictureBytesBucket = pictureBytesBucket(pictureBytes);
    report.activeGameCountBucket = countBucket(activeGameCount);
    _send(std::move(report));
}

void IslandRuntimeHealthController::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the remover runs, so a nested dispose call returns at once and the remover is
    // called only once.
    _disposed = true;
    if (_removeFrameTimings) {
        std::exchange(_removeFrameTimings, {})();
    }
    _resetWindow();
}

void IslandRuntimeHealthController::_degrade(IslandRuntimeDegradationReason reason)
{
    if (!_enterDegraded(reason)) {
        return;
    }
    // Read after changed() was emitted, so a directly connected slot that hides the last scene
    // makes this report say hidden.
    const bool visible = _visibleScenes > 0;
    IslandRuntimeHealthReport report;
    report.result = QStringLiteral("degraded_static");
    report.trigger = triggerName(reason);
    report.platform = _platform;
    report.visibility = _visibility();
    report.recoveryAction = QStringLiteral("static_scene");
    report.activeGameCountBucket = visible ? QStringLiteral("1") : QStringLiteral("0");
    report.lateFrameBucket =
        reason == IslandRuntimeDegradationReason::schedulerLag ? QStringLiteral("1") : QStringLiteral("not_sampled");
    _send(std::move(report));
}

bool IslandRuntimeHealthController::_enterDegraded(IslandRuntimeDegradationReason reason)
{
    if (_disposed || _state.isDegraded) {
        return false;
    }
    // The state is stored before the signal, so slots of changed() already see isDegraded() as
    // true.
    _state = IslandRuntimeHealthState{true, reason};
    _resetWindow();
    emit changed();
    return true;
}

void IslandRuntimeHealthController::_resetWindow()
{
    _durations.clear();
    _windowStart.reset();
    _slowWindows = 0;
}

void IslandRuntimeHealthController::_send(IslandRuntimeHealthReport report)
{
    if (!_report) {
        return;
    }
    // Covers exceptions thrown while the task is being set up and started; a failure of the send
    // itself is logged in sendIgnoringFailure.
    try {
        async::spawn(sendIgnoringFailure(_report, std::move(report)));
    } catch (...) {
        safeDebugLogCurrentException("island-runtime-health-report");
    }
}

QString IslandRuntimeHealthController::_visibility() const
{
    return _visibleScenes > 0 ? QStringLiteral("visible") : QStringLiteral("hidden");
}
