/*
 * Follows a viewer's first direct route and tells the caller when to probe it and whether a
 * failure can still be claimed. `begin` must come before `offerAccepted`, which schedules no probe
 * without a deadline, and `assignment` must have bound the session and epoch that the later calls
 * name. Calls for another session or epoch change nothing, except that `assignment` then gives up
 * the route.
 */
#include "features/screen_sharing/domain/screen_initial_route_deadline.h"

#include <algorithm>

namespace {

constexpr ScreenTrackerTime kInitialRouteWindow = std::chrono::seconds(10);
constexpr ScreenTrackerTime kProbeDelay = std::chrono::seconds(3);

} // namespace

void ScreenInitialRouteDeadline::begin(ScreenTrackerTime now)
{
    if (!_deadline) {
        _deadline = now + kInitialRouteWindow;
    }
}

void ScreenInitialRouteDeadline::assignment(const QString &watchSessionId, std::int64_t routeEpoch, bool direct)
{
    if (_finished || _superseded) {
        return;
    }
    if (direct && !_watchSessionId) {
        _watchSessionId = watchSessionId;
        _routeEpoch = routeEpoch;
        return;
    }
    // The session is set whenever it is dereferenced here: a direct route without one returned
    // above, and a route that is not direct stops at the first operand.
    if (direct && *_watchSessionId == watchSessionId && _routeEpoch == routeEpoch) {
        return;
    }
    // Also reached when the very first route is not direct, so a direct one that follows is not
    // adopted.
    _superseded = true;
    _probeAt.reset();
}

bool ScreenInitialRouteDeadline::owns(const QString &watchSessionId, std::int64_t routeEpoch) const
{
    return !_superseded && _watchSessionId && *_watchSessionId == watchSessionId && _routeEpoch == routeEpoch;
}

void ScreenInitialRouteDeadline::offerAccepted(ScreenTrackerTime now, const QString &watchSessionId,
                                               std::int64_t routeEpoch)
{
    if (_settled() || _probeAt || !owns(watchSessionId, routeEpoch) || !_deadline) {
        return;
    }
    const ScreenTrackerTime remaining = *_deadline - now;
    // With the deadline at 10 s, an offer accepted at 2 s leaves 8 s and sets the probe for 5 s.
    // The bound is one microsecond, so a deadline that has passed schedules nothing.
    if (remaining > ScreenTrackerTime(1)) {
        _probeAt = now + std::min(remaining, kProbeDelay);
    }
}

bool ScreenInitialRouteDeadline::due(ScreenTrackerTime now, const QString &watchSessionId,
                                     std::int64_t routeEpoch) const
{
    if (_settled() || !owns(watchSessionId, routeEpoch)) {
        return false;
    }
    return _probeAt && _deadline && now >= *_probeAt && now < *_deadline;
}

bool ScreenInitialRouteDeadline::takeProbe(ScreenTrackerTime now, const QString &watchSessionId,
                                           std::int64_t routeEpoch)
{
    if (!due(now, watchSessionId, routeEpoch)) {
        return false;
    }
    _probed = true;
    // Clearing the time and setting `_probed` makes `due` false from now on, so a second caller
    // cannot claim the probe.
    _probeAt.reset();
    return true;
}

bool ScreenInitialRouteDeadline::takeFailure(const QString &watchSessionId, std::int64_t routeEpoch)
{
    // Checks less than `_settled`: a failure can still be claimed after a probe or a remote
    // connection.
    if (_finished || _failed || !owns(watchSessionId, routeEpoch)) {
        return false;
    }
    _failed = true;
    _probeAt.reset();
    return true;
}

void ScreenInitialRouteDeadline::connected(const QString &watchSessionId, std::int64_t routeEpoch,
                                           bool remoteTransport)
{
    if (!remoteTransport || !owns(watchSessionId, routeEpoch)) {
        return;
    }
    // Settles the tracker for probing, so a later accepted offer schedules none.
    _remoteConnected = true;
    _probeAt.reset();
}

void ScreenInitialRouteDeadline::finish()
{
    _finished = true;
    _probeAt.reset();
}
