#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"

#include <QObject>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ApiFailure;

// What to do with a realtime event of the island, given its revision.
enum class IslandRevisionEventAction {
    ignore,   // the client already holds this revision
    dispatch, // handle the event normally
    recover,  // a recovery runs or just started; the event's own targets are not used
};

// Lost access, a missing island or a client too old: a recovery stops instead of retrying.
[[nodiscard]] bool isTerminalIslandSnapshotFailure(const ApiFailure &failure);

// Tracks an island's revisions and, after a gap or a reconnection, reads the whole island again
// until a snapshot at least as new as the newest revision seen is applied or a failure is
// terminal. The first two attempts run back to back; later ones wait 250 ms, 500 ms, 1 s, 2 s,
// 5 s, then 10 s each.
class IslandSnapshotRecoveryCoordinator final : public QObject {
    Q_OBJECT
public:
    using RefreshSnapshot = std::function<QCoro::Task<qint64>()>;
    // Replaces the coordinator's own timer for a retry wait.
    using Delay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;
    using ShouldRetry = std::function<bool(const std::exception_ptr &)>;

    IslandSnapshotRecoveryCoordinator(async::Scheduler &scheduler, RefreshSnapshot refreshSnapshot,
                                      ShouldRetry shouldRetry, Delay delay = {}, QObject *parent = nullptr);
    ~IslandSnapshotRecoveryCoordinator() override;

    IslandRevisionEventAction observeRevision(std::optional<qint64> revision);
    void requestRecovery();
    void dispose();

    [[nodiscard]] std::optional<qint64> appliedRevision() const { return _appliedRevision; }
    [[nodiscard]] std::optional<qint64> observedRevision() const { return _observedRevision; }
    // What the router reads.
    [[nodiscard]] std::optional<qint64> highestObservedRevision() const { return _observedRevision; }
    [[nodiscard]] bool recoveryRequired() const { return _recoveryRequired; }
    [[nodiscard]] bool retryScheduled() const { return _retryScheduled; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    // The retry wait before the attempt after `index` waits (0: 250 ms ... 5 and more: 10 s).
    [[nodiscard]] static std::chrono::milliseconds retryDelay(int index);

signals:
    void changed();

private:
    void _ensureRecovery();
    QCoro::Task<void> _runRecovery();
    QCoro::Task<qint64> _recoverOnce();
    QCoro::Task<void> _waitForRetry(std::chrono::milliseconds delay);
    void _cancelScheduledRetry(bool notify = true);
    void _notify();

    async::Scheduler &_scheduler;
    RefreshSnapshot _refreshSnapshot;
    ShouldRetry _shouldRetry;
    Delay _delay;

    std::optional<qint64> _appliedRevision;
    std::optional<qint64> _observedRevision;
    bool _recoveryRequired = false;
    bool _retryScheduled = false;
    bool _skipNextRetryDelay = false;
    bool _disposed = false;
    bool _loopRunning = false;

    std::optional<async::SharedFuture<qint64>> _readInFlight;
    std::shared_ptr<async::SharedPromise<void>> _waitCompleter;
    async::ScopedTimer _retryTimer;
};
