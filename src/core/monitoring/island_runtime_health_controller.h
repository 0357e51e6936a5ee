#pragma once

#include "core/monitoring/island_runtime_health_report.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace async {
class Scheduler;
}
class FrameTimingSource;

enum class IslandRuntimeDegradationReason { frameBudget, schedulerLag, hiddenSceneActivity, renderSurfaceInvariant };

// The enumerator's name ("frameBudget", ...).
[[nodiscard]] QString toString(IslandRuntimeDegradationReason reason);
// The trigger reported for it ("frame_budget", ...).
[[nodiscard]] QString triggerName(IslandRuntimeDegradationReason reason);

struct IslandRuntimeHealthState {
    bool isDegraded = false;
    std::optional<IslandRuntimeDegradationReason> degradationReason;

    friend bool operator==(const IslandRuntimeHealthState &, const IslandRuntimeHealthState &) = default;
};

// Watches the animated island scene and switches it, once, into its safe mode: when two 5 s frame
// windows in a row have a 95th percentile above 50 ms, when the frame scheduler lags, when a
// hidden scene keeps working or when the render surface breaks an invariant. Nothing clears a
// degradation. A picture-cache budget overrun is reported once, independently. Every switch and
// the overrun go out as telemetry, not awaited, failures ignored.
class IslandRuntimeHealthController final : public QObject {
    Q_OBJECT
public:
    using Report = std::function<QCoro::Task<void>(IslandRuntimeHealthReport)>;

    static constexpr std::chrono::milliseconds kWindow{5000};
    static constexpr qint64 kSlowFrameUs = 50'000;
    static constexpr int kMaxVisibleScenes = 1'048'576;

    // `frameTimings` may be null (no toolkit reports; frames come through recordFrameTotalSpans).
    IslandRuntimeHealthController(QString platform, Report report, async::Scheduler &clock,
                                  FrameTimingSource *frameTimings = nullptr, QObject *parent = nullptr);
    ~IslandRuntimeHealthController() override;

    void setSceneVisible(bool visible);
    void recordFrameTotalSpans(const QList<qint64> &spansUs);
    void reportSchedulerLag();
    void reportHiddenSceneActivity();
    void reportRenderSurfaceInvariant(int attachedSurfaceCount, const QString &detail);
    void reportPictureBudget(int activeGameCount, qint64 pictureBytes, qint64 pictureCount);
    void dispose();

    [[nodiscard]] const IslandRuntimeHealthState &state() const { return _state; }
    [[nodiscard]] bool isDegraded() const { return _state.isDegraded; }
    [[nodiscard]] std::optional<IslandRuntimeDegradationReason> degradationReason() const
    {
        return _state.degradationReason;
    }
    [[nodiscard]] int visibleSceneCount() const { return _visibleScenes; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }

signals:
    void changed();

private:
    void _degrade(IslandRuntimeDegradationReason reason);
    // Sets the state and resets the window; false when disposed or already degraded.
    bool _enterDegraded(IslandRuntimeDegradationReason reason);
    void _resetWindow();
    void _send(IslandRuntimeHealthReport report);
    [[nodiscard]] QString _visibility() const;

    QString _platform;
    Report _report;
    async::Scheduler &_clock;
    std::function<void()> _removeFrameTimings;

    int _visibleScenes = 0;
    QList<qint64> _durations;
    std::optional<std::chrono::milliseconds> _windowStart;
    int _slowWindows = 0;
    IslandRuntimeHealthState _state;
    bool _pictureBudgetReported = false;
    bool _disposed = false;
};
