/*
 * Decides from an event's revision whether to ignore it, dispatch it or recover, and runs the
 * recovery as a single coroutine loop. Both observeRevision and requestRecovery set
 * _recoveryRequired and call _ensureRecovery, which starts the loop unless one is running. The
 * loop reads snapshots, waits between later attempts and ends once the flag is cleared or the
 * object is disposed. The loop and the wait check a QPointer after resuming, because the
 * coordinator may be destroyed while they are suspended.
 */
#include "features/islands/recovery/island_snapshot_recovery_coordinator.h"
#include "features/islands/recovery/island_snapshot_refresh.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_failure.h"

#include <QPointer>

#include <array>

namespace {

// Takes the future by value, so the coroutine frame keeps its own copy while suspended.
template <typename T>
QCoro::Task<T> awaitShared(async::SharedFuture<T> future)
{
    if constexpr (std::is_void_v<T>) {
        co_await future;
    } else {
        T value = co_await future;
        co_return value;
    }
}

} // namespace

// One matching criterion is enough: status 426 is terminal whatever the kind says. A failure that
// matches none of them may be retried.
bool isTerminalIslandSnapshotFailure(const ApiFailure &failure)
{
    const ApiFailureKind kind = failure.kind();
    return kind == ApiFailureKind::unauthenticated || kind == ApiFailureKind::forbidden ||
           kind == ApiFailureKind::notFound || failure.status() == 426 ||
           failure.code() == QLatin1String("CLIENT_UPGRADE_REQUIRED") ||
           failure.code() == QLatin1String(kIslandSnapshotApplicationMissing) ||
           failure.sceneMutationType() == SceneMutationFailureType::clientUpgradeRequired;
}

IslandSnapshotRecoveryCoordinator::IslandSnapshotRecoveryCoordinator(async::Scheduler &scheduler,
                                                                     RefreshSnapshot refreshSnapshot,
                                                                     ShouldRetry shouldRetry, Delay delay,
                                                                     QObject *parent)
    : QObject(parent),
      _scheduler(scheduler),
      _refreshSnapshot(std::move(refreshSnapshot)),
      _shouldRetry(std::move(shouldRetry)),
      _delay(std::move(delay))
{
}

IslandSnapshotRecoveryCoordinator::~IslandSnapshotRecoveryCoordinator()
{
    dispose();
}

std::chrono::milliseconds IslandSnapshotRecoveryCoordinator::retryDelay(int index)
{
    using namespace std::chrono_literals;
    static constexpr std::array<std::chrono::milliseconds, 5> schedule{250ms, 500ms, 1000ms, 2000ms, 5000ms};
    // The index must not be negative, since it would pass this test and become a huge subscript.
    // Index 4 gives 5 s, index 5 gives 10 s.
    return index < static_cast<int>(schedule.size()) ? schedule[static_cast<std::size_t>(index)] : 10000ms;
}

void IslandSnapshotRecoveryCoordinator::_notify()
{
    if (!_disposed) {
        emit changed();
    }
}

// The order of the checks matters. With revision 7 applied, 7 is ignored, 8 is dispatched and
// becomes the applied one, and 10 reveals a gap and starts a recovery. An event without a revision
// is dispatched and changes nothing here.
IslandRevisionEventAction IslandSnapshotRecoveryCoordinator::observeRevision(std::optional<qint64> revision)
{
    if (!revision) {
        return IslandRevisionEventAction::dispatch;
    }
    // Recorded before the other checks, so that a running recovery can tell that its snapshot is
    // already behind.
    if (!_observedRevision || *_observedRevision < *revision) {
        _observedRevision = revision;
    }
    if (_appliedRevision && *_appliedRevision >= *revision) {
        return IslandRevisionEventAction::ignore;
    }
    // The applied revision stays put during a recovery, even for the next number in sequence; the
    // snapshot will set it.
    if (_recoveryRequired) {
        _ensureRecovery();
        return IslandRevisionEventAction::recover;
    }
    // The first revision ever seen has nothing to be compared with and is accepted as the starting
    // point.
    if (_appliedRevision && *revision != *_appliedRevision + 1) {
        _recoveryRequired = true;
        _notify();
        _ensureRecovery();
        return IslandRevisionEventAction::recover;
    }
    _appliedRevision = revision;
    return IslandRevisionEventAction::dispatch;
}

void IslandSnapshotRecoveryCoordinator::requestRecovery()
{
    if (_disposed) {
        return;
    }
    _recoveryRequired = true;
    _skipNextRetryDelay = _loopRunning; // a running loop retries at once instead of waiting
    // Ends a wait in progress, so the loop goes on to its next read. The skip flag covers the
    // other case, a request that arrives during a read.
    _cancelScheduledRetry();
    _notify();
    _ensureRecovery();
}

void IslandSnapshotRecoveryCoordinator::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the wait is ended, so the resumed loop sees it and stops.
    _disposed = true;
    _cancelScheduledRetry(false);
}

void IslandSnapshotRecoveryCoordinator::_ensureRecovery()
{
    if (_disposed || !_recoveryRequired || _loopRunning) {
        return;
    }
    // Set before the call, because the coroutine runs at once up to its first suspension and could
    // otherwise be started twice.
    _loopRunning = true;
    auto loop = _runRecovery();
}

QCoro::Task<void> IslandSnapshotRecoveryCoordinator::_runRecovery()
{
    QPointer<IslandSnapshotRecoveryCoordinator> self(this);
    // Both counters belong to one run; a later recovery starts again with its immediate attempts.
    int attempts = 0;
    int delayIndex = 0;
    while (!_disposed && _recoveryRequired) {
        if (attempts >= 2) {
            if (_skipNextRetryDelay) {
                // A skipped wait leaves delayIndex alone, so the next real wait uses the step that
                // was due.
                _skipNextRetryDelay = false;
            } else {
                const auto delay = retryDelay(delayIndex++);
                auto waited = co_await async::attempt(_waitForRetry(delay));
                if (!self) {
                    co_return;
                }
                // A request made during the wait was served by ending it; a flag left set would
                // also skip the wait after the next failed attempt.
                _skipNextRetryDelay = false;
                if (_disposed || !_recoveryRequired) {
                    break;
                }
                // A failed wait is only logged, and the next attempt follows without the full
                // delay.
                if (waited.failed()) {
                    safeDebugLog("island-snapshot-recovery-wait", waited.error());
                }
            }
        }
        if (!_readInFlight) {
            _readInFlight = async::SharedFuture<qint64>::fromTask(_recoverOnce());
        }
        const async::SharedFuture<qint64> read = *_readInFlight; // joins a read already in flight
        auto outcome = co_await async::attempt(awaitShared(read));
        if (!self) {
            co_return;
        }
        if (_readInFlight && _readInFlight->sameAs(read)) {
            _readInFlight.reset();
        }
        ++attempts;
        if (_disposed) {
            break;
        }
        if (outcome.succeeded()) {
            const qint64 revision = outcome.value();
            // With 12 observed, a snapshot at 10 leaves the recovery required, while one at 12 or
            // 13 is accepted.
            if (_observedRevision && *_observedRevision > revision) {
                continue; // events newer than the snapshot arrived: a stale snapshot is a failed attempt
            }
            _appliedRevision = revision;
            if (!_observedRevision || *_observedRevision < revision) {
                _observedRevision = revision;
            }
            _recoveryRequired = false;
            _skipNextRetryDelay = false;
            _notify();
            // The loop condition is tested after the signal, so a recovery requested by a directly
            // connected listener continues in this loop.
            continue;
        }
        // Giving up leaves the applied revision as it was, so a later event that does not directly
        // follow it starts a new recovery.
        if (!_shouldRetry(outcome.error())) {
            _recoveryRequired = false;
            _skipNextRetryDelay = false;
            break;
        }
    }
    // Cleared before the signal, so a listener that asks for a recovery can start a new loop.
    _loopRunning = false;
    _cancelScheduledRetry(false);
    if (!_disposed) {
        _notify();
        if (_recoveryRequired) {
            _scheduler.microtask([self] {
                if (self) {
                    self->_ensureRecovery();
                }
            });
        }
    }
}

QCoro::Task<qint64> IslandSnapshotRecoveryCoordinator::_recoverOnce()
{
    const qint64 revision = co_await async::invokeTask(_refreshSnapshot);
    co_return revision;
}

QCoro::Task<void> IslandSnapshotRecoveryCoordinator::_waitForRetry(std::chrono::milliseconds delay)
{
    if (_disposed) {
        co_return;
    }
    auto completer = std::make_shared<async::SharedPromise<void>>();
    // Identifies this wait and lets _cancelScheduledRetry end it early.
    _waitCompleter = completer;
    _retryScheduled = true;
    _notify();

    if (_delay) {
        auto external = async::SharedFuture<void>::fromTask(async::invokeTask(_delay, delay));
        external.onSettled([completer, external] {
            if (external.hasFailed()) {
                completer->reject(external.failure());
            } else {
                completer->resolve();
            }
        });
    } else {
        // Captures the completer and not the coordinator, so a late timer can settle only its own
        // wait.
        _retryTimer = _scheduler.after(delay, [completer] { completer->resolve(); });
    }
    QPointer<IslandSnapshotRecoveryCoordinator> self(this);
    auto waited = co_await async::attempt(awaitShared(completer->future()));
    if (!self || _waitCompleter != completer) {
        co_return; // cancelled, or a newer wait took over
    }
    _waitCompleter.reset();
    _retryTimer.cancel();
    _retryScheduled = false;
    _notify();
    // Rethrown last, so the state and the signal are up to date even when the delay failed.
    waited.rethrowIfFailed();
}

void IslandSnapshotRecoveryCoordinator::_cancelScheduledRetry(bool notify)
{
    const bool wasScheduled = _retryScheduled;
    // The member is emptied before the promise is resolved; the resumed wait then sees that it no
    // longer owns the state and leaves it alone.
    if (auto completer = std::exchange(_waitCompleter, nullptr)) {
        completer->resolve(); // ends a running wait at once
    }
    _retryTimer.cancel();
    _retryScheduled = false;
    if (notify && wasScheduled && !_disposed) {
        emit changed();
    }
}
