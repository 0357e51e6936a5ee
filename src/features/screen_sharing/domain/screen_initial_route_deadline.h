#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// Monotonic instants of the trackers, in microseconds.
using ScreenTrackerTime = std::chrono::microseconds;

// The deadline and probe of a viewer's first DIRECT route. Holds no timer: the runtime feeds it
// times and acts on its answers. A probe and a failure are each claimed at most once.
class ScreenInitialRouteDeadline {
public:
    // Sets the 10 s deadline once.
    void begin(ScreenTrackerTime now);
    // Owns the first DIRECT route; anything else (another session or epoch, not DIRECT)
    // supersedes the tracker for good.
    void assignment(const QString &watchSessionId, std::int64_t routeEpoch, bool direct);
    [[nodiscard]] bool owns(const QString &watchSessionId, std::int64_t routeEpoch) const;
    // Schedules the probe min(remaining, 3 s) ahead, once.
    void offerAccepted(ScreenTrackerTime now, const QString &watchSessionId, std::int64_t routeEpoch);
    [[nodiscard]] bool due(ScreenTrackerTime now, const QString &watchSessionId, std::int64_t routeEpoch) const;
    bool takeProbe(ScreenTrackerTime now, const QString &watchSessionId, std::int64_t routeEpoch);
    bool takeFailure(const QString &watchSessionId, std::int64_t routeEpoch);
    // Only a remote transport counts; a local loopback connection does not.
    void connected(const QString &watchSessionId, std::int64_t routeEpoch, bool remoteTransport);
    void finish();

    [[nodiscard]] std::optional<ScreenTrackerTime> deadline() const { return _deadline; }
    [[nodiscard]] std::optional<ScreenTrackerTime> probeAt() const { return _probeAt; }
    [[nodiscard]] bool superseded() const { return _superseded; }
    [[nodiscard]] bool finished() const { return _finished; }
    [[nodiscard]] bool failed() const { return _failed; }
    [[nodiscard]] bool remoteConnected() const { return _remoteConnected; }
    [[nodiscard]] bool probed() const { return _probed; }

private:
    [[nodiscard]] bool _settled() const { return _finished || _failed || _probed || _remoteConnected; }

    std::optional<ScreenTrackerTime> _deadline;
    std::optional<ScreenTrackerTime> _probeAt;
    std::optional<QString> _watchSessionId;
    std::int64_t _routeEpoch = 0;
    bool _superseded = false;
    bool _finished = false;
    bool _failed = false;
    bool _remoteConnected = false;
    bool _probed = false;
};
