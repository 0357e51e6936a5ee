#pragma once

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}

// The two clocks a lease clock reads, in microseconds: a monotonic one and the local wall clock.
class ScreenLeaseTimeSource {
public:
    virtual ~ScreenLeaseTimeSource() = default;
    [[nodiscard]] virtual std::int64_t monotonicMicros() const = 0;
    [[nodiscard]] virtual std::int64_t wallMicros() const = 0;
};

// The scheduler's clocks (virtual time in tests).
[[nodiscard]] std::shared_ptr<ScreenLeaseTimeSource> schedulerLeaseTimeSource(std::shared_ptr<async::Scheduler> scheduler);

class ScreenLeaseClock;

// When a lease-bearing request was about to be sent, on one clock's monotonic time.
struct ScreenLeaseRequestTime {
    std::weak_ptr<const ScreenLeaseClock> clock;
    std::int64_t monotonicMicros = 0;
};

// A frozen sample of a lease clock: local wall time, monotonic time and the upper bound of the
// service's clock at one instant. It projects service deadlines onto the local wall clock while
// the clock's epoch is unchanged and observations keep arriving.
class ScreenLeaseProjection {
public:
    // The local UTC wall time (milliseconds) by which the service's `deadline` has certainly not
    // passed, moved 1,002 ms early. ScreenSignalingException "SCREEN_SHARE_LEASE_EXPIRED" when the
    // bounds are stale, the clock's epoch changed, the wall clock drifted more than 1 s or the
    // lease would be longer than 45 s; ScreenLeaseDateExpired when the deadline already passed.
    [[nodiscard]] QDateTime nativeDeadline(const QDateTime &deadline) const;

    [[nodiscard]] std::uint64_t epoch() const { return _epoch; }
    [[nodiscard]] std::int64_t wallMs() const { return _wallMs; }
    [[nodiscard]] std::int64_t serverUpperMs() const { return _serverUpperMs; }

private:
    friend class ScreenLeaseClock;
    ScreenLeaseProjection(std::shared_ptr<const ScreenLeaseClock> clock, std::uint64_t epoch, std::int64_t wallMs,
                          std::int64_t monotonicMicros, std::int64_t serverUpperMs);

    std::shared_ptr<const ScreenLeaseClock> _clock;
    std::uint64_t _epoch;
    std::int64_t _wallMs;
    std::int64_t _monotonicMicros;
    std::int64_t _serverUpperMs;
};

// An interval known to contain the service's current time, learned from lease answers whose issue
// rule is known (fresh leases are issued 45 s before they expire, reservations 15 s) and carried
// forward on the monotonic clock for at most 60 s. One per REST client; shared with the signalling
// clients beside it.
class ScreenLeaseClock final : public std::enable_shared_from_this<ScreenLeaseClock> {
public:
    [[nodiscard]] static std::shared_ptr<ScreenLeaseClock> create(std::shared_ptr<ScreenLeaseTimeSource> time);

    [[nodiscard]] ScreenLeaseRequestTime beginRequest() const;
    // Whether the observation was used (false for another clock's request time, a request older
    // than 60 s or a monotonic clock that ran backwards).
    bool observeFresh45(const QDateTime &expiresAt, const ScreenLeaseRequestTime &request);
    bool observeReservation15(const QDateTime &expiresAt, const ScreenLeaseRequestTime &request);
    // ScreenSignalingException "SCREEN_SHARE_LEASE_EXPIRED" without an observation in the last 60 s
    // or without a stable local sample.
    [[nodiscard]] ScreenLeaseProjection freeze() const;

    [[nodiscard]] std::uint64_t epoch() const { return _epoch; }
    [[nodiscard]] std::optional<std::int64_t> serverLowerMs() const { return _serverLowerMs; }
    [[nodiscard]] std::optional<std::int64_t> serverUpperMs() const { return _serverUpperMs; }
    [[nodiscard]] std::optional<std::int64_t> anchorMicros() const { return _anchorMicros; }
    [[nodiscard]] std::int64_t monotonicMicros() const;

private:
    explicit ScreenLeaseClock(std::shared_ptr<ScreenLeaseTimeSource> time);

    friend class ScreenLeaseProjection;
    struct LocalSample {
        std::int64_t wallMs;
        std::int64_t monotonicMicros;
    };
    bool _observe(const QDateTime &expiresAt, std::int64_t leadMs, const ScreenLeaseRequestTime &request);
    [[nodiscard]] LocalSample _localSample() const;
    [[nodiscard]] std::int64_t _upperAt(std::int64_t monotonicMicros) const;

    std::shared_ptr<ScreenLeaseTimeSource> _time;
    std::int64_t _startMicros;
    std::optional<std::int64_t> _serverLowerMs;
    std::optional<std::int64_t> _serverUpperMs;
    std::optional<std::int64_t> _anchorMicros;
    std::uint64_t _epoch = 0;
};
