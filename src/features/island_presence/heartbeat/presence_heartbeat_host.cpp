/*
 * Drives heartbeats with a one-shot timer that _tick() arms again. A change of island or
 * co-presence leads through _restartAfterNextFrame() to _restart(), which checks the conditions,
 * sends and arms the timer; a return to the foreground calls it directly. _inFlight holds back a
 * second request while one runs, the epoch discards callbacks and results of an earlier island,
 * and the shared _alive flag covers those that outlast the host.
 */
#include "features/island_presence/heartbeat/presence_heartbeat_host.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/island_presence/heartbeat/presence_controller.h"

PresenceHeartbeatHost::PresenceHeartbeatHost(QString islandId, std::chrono::milliseconds interval,
                                             Dependencies dependencies, QObject *parent)
    : QObject(parent), _islandId(std::move(islandId)), _interval(interval), _d(std::move(dependencies)),
      _resumed(_d.resumed)
{
    _restartAfterNextFrame();
}

PresenceHeartbeatHost::~PresenceHeartbeatHost()
{
    dispose();
}

void PresenceHeartbeatHost::dispose()
{
    _mounted = false;
    *_alive = false;
    _timer.cancel();
}

void PresenceHeartbeatHost::setCoPresenceOnline(bool online)
{
    if (online == _coPresenceOnline) {
        return;
    }
    _coPresenceOnline = online;
    _restartAfterNextFrame();
}

void PresenceHeartbeatHost::setApplicationResumed(bool resumed)
{
    if (resumed == _resumed) {
        return; // only a change of the lifecycle state counts
    }
    _resumed = resumed;
    if (resumed) {
        _restart();
    } else {
        _timer.cancel();
    }
}

void PresenceHeartbeatHost::setIslandId(QString islandId)
{
    if (islandId == _islandId) {
        return;
    }
    _islandId = std::move(islandId);
    ++_islandEpoch;
    // A reply for the old island returns before it clears the flag, so it is cleared here, or the
    // new island would never send. If epoch 0 is in flight and the epoch becomes 1, the late reply
    // sees 0 != 1 and leaves the new request's flag alone.
    _inFlight = false;
    _restartAfterNextFrame();
}

void PresenceHeartbeatHost::setEnabled(bool enabled)
{
    _d.enabled = enabled;
    if (!enabled) {
        _timer.cancel();
    }
}

void PresenceHeartbeatHost::_restartAfterNextFrame()
{
    const quint64 epoch = _islandEpoch;
    std::weak_ptr<bool> alive = _alive;
    _d.afterNextFrame([this, alive, epoch] {
        // The flag is tested first because reading _mounted or _islandEpoch needs a living host.
        if (auto flag = alive.lock(); flag && *flag && _mounted && epoch == _islandEpoch) {
            _restart();
        }
    });
}

void PresenceHeartbeatHost::_restart()
{
    // Comes before the conditions, so a restart caused by co-presence going online stops the
    // running timer.
    _timer.cancel();
    if (!_mounted || !_resumed || _coPresenceOnline || !_d.enabled) {
        return;
    }
    _sendHeartbeat();
    _timer = _d.scheduler.after(_interval, [this] { _tick(); });
}

void PresenceHeartbeatHost::_tick()
{
    // Armed before the send, so a tick skipped by _inFlight still has a successor and a refusal
    // can cancel the new timer.
    _timer = _d.scheduler.after(_interval, [this] { _tick(); });
    _sendHeartbeat();
}

void PresenceHeartbeatHost::_sendHeartbeat()
{
    if (_inFlight || !_mounted || !_resumed || _coPresenceOnline) {
        return;
    }
    auto controller = _d.readController(_islandId);
    // _inFlight is still false here, so the next tick tries again.
    if (!controller) {
        return;
    }
    _inFlight = true;
    // The coroutine runs on after this task object is gone, and its parameter keeps the controller
    // alive.
    auto run = _runHeartbeat(std::move(controller), _islandEpoch);
}

QCoro::Task<void> PresenceHeartbeatHost::_runHeartbeat(std::shared_ptr<PresenceController> controller, quint64 epoch)
{
    std::weak_ptr<bool> alive = _alive;
    auto outcome = co_await async::attempt(controller->heartbeat());
    const auto flag = alive.lock();
    if (!flag || !*flag) {
        co_return; // the host is gone
    }
    if (epoch != _islandEpoch) {
        co_return; // an island the host has left
    }
    _inFlight = false;
    if (outcome.failed()) {
        safeDebugLog("presence-heartbeat", outcome.error()); // nobody awaits the host's heartbeats
        co_return;
    }
    // heartbeat() also returns false when offline or on other errors; the status singles out a
    // refusal, and after the others the timer goes on.
    if (!outcome.value() && controller->state().status == PresenceHeartbeatStatus::forbidden) {
        _timer.cancel(); // no more heartbeats until the next restart
    }
}
