/*
 * Estimates the service's clock as an interval of milliseconds and uses its upper end to turn
 * service deadlines into cautious local ones. A caller takes a request time, passes it with the
 * answer's expiry to an observe method, then freezes a projection and asks that for deadlines.
 * Observations narrow the interval or, when they contradict it, replace it and raise the epoch,
 * which ends the projections frozen before. Observing reports refusal by returning false,
 * projecting by throwing.
 */
#include "features/screen_sharing/domain/screen_lease_clock.h"

#include "base/async/scheduler.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"

#include <algorithm>

namespace {

constexpr std::int64_t kObservationMaxAgeMicros = 60'000'000;
constexpr std::int64_t kCarryForwardMicros = 60'000'000;
constexpr std::int64_t kRoundingMarginMs = 2;
constexpr std::int64_t kSampleMaxStraddleMicros = 10'000;
constexpr int kSampleTries = 3;
constexpr std::int64_t kMaxDriftMs = 1000;
// Exceeds the largest accepted drift by 2 ms, so a wall clock that falls behind by up to 1,000 ms
// still reaches the local deadline before the service's clock reaches the real one.
constexpr std::int64_t kDeadlineLeadMs = 1002;
constexpr std::int64_t kMaxProjectedLeaseMs = 45'000;

std::int64_t floorMillis(std::int64_t micros)
{
    // Rounds down for negative values too, where plain division would round towards zero: -1 gives
    // -1, -1,000 gives -1 and 1,999 gives 1.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// Only for non-negative spans.
std::int64_t ceilMillis(std::int64_t micros)
{
    return (micros + 999) / 1000;
}

class SchedulerLeaseTimeSource final : public ScreenLeaseTimeSource {
public:
    explicit SchedulerLeaseTimeSource(std::shared_ptr<async::Scheduler> scheduler) : _scheduler(std::move(scheduler)) {}
    [[nodiscard]] std::int64_t monotonicMicros() const override { return _scheduler->monotonicNow().count() * 1000; }
    [[nodiscard]] std::int64_t wallMicros() const override { return _scheduler->wallNowMs() * 1000; }

private:
    std::shared_ptr<async::Scheduler> _scheduler;
};

[[noreturn]] void leaseExpired()
{
    throw ScreenSignalingException(kScreenShareLeaseExpired);
}

} // namespace

std::shared_ptr<ScreenLeaseTimeSource> schedulerLeaseTimeSource(std::shared_ptr<async::Scheduler> scheduler)
{
    return std::make_shared<SchedulerLeaseTimeSource>(std::move(scheduler));
}

std::shared_ptr<ScreenLeaseClock> ScreenLeaseClock::create(std::shared_ptr<ScreenLeaseTimeSource> time)
{
    // The constructor is private, so std::make_shared cannot call it. Shared ownership is required
    // because `beginRequest` and `freeze` hand out references to this object.
    return std::shared_ptr<ScreenLeaseClock>(new ScreenLeaseClock(std::move(time)));
}

ScreenLeaseClock::ScreenLeaseClock(std::shared_ptr<ScreenLeaseTimeSource> time)
    : _time(std::move(time)), _startMicros(_time->monotonicMicros())
{
}

std::int64_t ScreenLeaseClock::monotonicMicros() const
{
    return _time->monotonicMicros() - _startMicros;
}

ScreenLeaseRequestTime ScreenLeaseClock::beginRequest() const
{
    return ScreenLeaseRequestTime{weak_from_this(), monotonicMicros()};
}

bool ScreenLeaseClock::observeFresh45(const QDateTime &expiresAt, const ScreenLeaseRequestTime &request)
{
    return _observe(expiresAt, 45'000, request);
}

bool ScreenLeaseClock::observeReservation15(const QDateTime &expiresAt, const ScreenLeaseRequestTime &request)
{
    return _observe(expiresAt, 15'000, request);
}

bool ScreenLeaseClock::_observe(const QDateTime &expiresAt, std::int64_t leadMs, const ScreenLeaseRequestTime &request)
{
    const std::int64_t now = monotonicMicros();
    // Another clock counts from its own start, so its times cannot be compared with these. A
    // request time whose clock is gone locks to null and is refused as well.
    if (request.clock.lock().get() != this) {
        return false;
    }
    const std::int64_t elapsed = now - request.monotonicMicros;
    if (elapsed < 0 || elapsed > kObservationMaxAgeMicros) {
        return false;
    }
    // The service issued the lease between the request's start and the answer's arrival.
    const std::int64_t issueMs = expiresAt.toMSecsSinceEpoch() - leadMs;
    // An expiry of 1,000,000 ms with a 45 s lead means issue at 955,000. If the request took 300
    // ms, the service's time now lies between 954,998 and 955,302.
    std::int64_t lower = issueMs - kRoundingMarginMs;
    std::int64_t upper = issueMs + ceilMillis(elapsed) + kRoundingMarginMs;
    if (_anchorMicros) {
        const std::int64_t since = now - *_anchorMicros;
        if (since >= 0 && since <= kCarryForwardMicros) {
            // The lower bound advances rounded down and the upper one rounded up, so carrying them
            // forward cannot push the true time out of the interval.
            const std::int64_t carriedLower = *_serverLowerMs + since / 1000;
            const std::int64_t carriedUpper = *_serverUpperMs + ceilMillis(since);
            if (upper < carriedLower || lower > carriedUpper) {
                // The old and new intervals do not overlap, so they cannot describe one steadily
                // running service clock. The new one replaces the old.
                ++_epoch;
            } else {
                // Both intervals hold, so their overlap does too: carried 955,998 to 956,302 and
                // observed 956,100 to 956,500 leave 956,100 to 956,302.
                lower = std::max(lower, carriedLower);
                upper = std::min(upper, carriedUpper);
            }
        } else {
            // The old interval is too old to be compared, so continuity cannot be shown and a new
            // epoch starts.
            ++_epoch;
        }
    }
    // The bounds and the anchor are set together; other code tests only the anchor before it reads
    // a bound.
    _serverLowerMs = lower;
    _serverUpperMs = upper;
    _anchorMicros = now;
    return true;
}

ScreenLeaseClock::LocalSample ScreenLeaseClock::_localSample() const
{
    for (int attempt = 0; attempt < kSampleTries; ++attempt) {
        const std::int64_t before = monotonicMicros();
        const std::int64_t wall = _time->wallMicros();
        const std::int64_t after = monotonicMicros();
        const std::int64_t straddle = after - before;
        // The wall reading lies between two monotonic ones. If those are more than 10 ms apart,
        // the pair cannot pass for one instant and is taken again, up to three times in all.
        if (straddle >= 0 && straddle <= kSampleMaxStraddleMicros) {
            return LocalSample{floorMillis(wall), after};
        }
    }
    leaseExpired();
}

std::int64_t ScreenLeaseClock::_upperAt(std::int64_t monotonic) const
{
    if (!_anchorMicros) {
        leaseExpired();
    }
    const std::int64_t since = monotonic - *_anchorMicros;
    // An age of exactly 60 s is still accepted.
    if (since < 0 || since > kCarryForwardMicros) {
        leaseExpired();
    }
    return *_serverUpperMs + ceilMillis(since);
}

ScreenLeaseProjection ScreenLeaseClock::freeze() const
{
    // The bound is computed for the sample's own monotonic time, so the wall time and the service
    // bound in the projection belong to the same instant.
    const LocalSample sample = _localSample();
    const std::uint64_t epoch = _epoch;
    const std::int64_t upper = _upperAt(sample.monotonicMicros);
    return ScreenLeaseProjection(shared_from_this(), epoch, sample.wallMs, sample.monotonicMicros, upper);
}

ScreenLeaseProjection::ScreenLeaseProjection(std::shared_ptr<const ScreenLeaseClock> clock, std::uint64_t epoch,
                                             std::int64_t wallMs, std::int64_t monotonicMicros,
                                             std::int64_t serverUpperMs)
    : _clock(std::move(clock)), _epoch(epoch), _wallMs(wallMs), _monotonicMicros(monotonicMicros),
      _serverUpperMs(serverUpperMs)
{
}

QDateTime ScreenLeaseProjection::nativeDeadline(const QDateTime &deadline) const
{
    // The call after this sample is made only for its exception when the clock has no recent
    // observation; the arithmetic below keeps to the frozen bound.
    const auto sample = _clock->_localSample();
    (void)_clock->_upperAt(sample.monotonicMicros);
    const std::int64_t elapsed = sample.monotonicMicros - _monotonicMicros;
    if (_clock->epoch() != _epoch || elapsed < 0) {
        leaseExpired();
    }
    // If the wall clock moved 5,400 ms while 5,000 ms passed, the drift is 400 and accepted; a
    // clock set back by 2 s gives about -2,000 and is refused.
    const std::int64_t drift = (sample.wallMs - _wallMs) - elapsed / 1000;
    if (drift < -kMaxDriftMs || drift > kMaxDriftMs) {
        leaseExpired();
    }
    const std::int64_t deadlineMs = deadline.toMSecsSinceEpoch();
    // The least time left before the deadline on the service's clock.
    const std::int64_t remaining = deadlineMs - _serverUpperMs - ceilMillis(elapsed);
    // With a frozen bound of 956,000, a deadline of 986,000 and a frozen wall time of 500,000,
    // this gives 528,998. Asked 5 s later without drift, 25,000 ms remain on the service's clock
    // and 23,998 locally.
    const std::int64_t localDeadline = _wallMs + (deadlineMs - _serverUpperMs) - kDeadlineLeadMs;
    const std::int64_t localRemaining = localDeadline - sample.wallMs;
    // A separate exception type lets callers tell a deadline that has run out from a projection
    // that can no longer be used.
    if (remaining <= 0 || localRemaining <= 0) {
        throw ScreenLeaseDateExpired();
    }
    // A deadline too far ahead is refused, not shortened to the limit.
    if (remaining > kMaxProjectedLeaseMs || localRemaining > remaining || localRemaining > kMaxProjectedLeaseMs) {
        leaseExpired();
    }
    return QDateTime::fromMSecsSinceEpoch(localDeadline, Qt::UTC);
}
