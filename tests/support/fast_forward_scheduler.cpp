#include "support/fast_forward_scheduler.h"

#include <QMetaObject>

#include <algorithm>

namespace vantrel::test {

FastForwardScheduler::FastForwardScheduler()
{
    _clock.start();
    _next.setSingleShot(true);
    _next.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_next, &QTimer::timeout, &_context, [this] { fireDue(); });
}

FastForwardScheduler::~FastForwardScheduler()
{
    *_alive = false;
    _next.stop();
}

async::Millis FastForwardScheduler::monotonicNow() const
{
    return async::Millis(_clock.elapsed()) + _ahead;
}

QDateTime FastForwardScheduler::wallNow() const
{
    return QDateTime::currentDateTimeUtc().addMSecs(_ahead.count());
}

void FastForwardScheduler::microtask(std::function<void()> callback)
{
    QMetaObject::invokeMethod(&_context, std::move(callback), Qt::QueuedConnection);
}

void FastForwardScheduler::advance(async::Millis delta)
{
    _ahead += std::max(delta, async::Millis(0));
    fireDue();
}

std::shared_ptr<async::detail::TimerSlot> FastForwardScheduler::schedule(async::Millis delay,
                                                                        std::function<void()> callback)
{
    auto slot = std::make_shared<async::detail::TimerSlot>();
    const Key key{monotonicNow() + std::max(delay, async::Millis(0)), _sequence++};
    _timers.emplace(key, Timer{slot, std::move(callback)});
    slot->release = [this, key, alive = std::weak_ptr<bool>(_alive)] {
        if (const auto flag = alive.lock(); flag && *flag) {
            _timers.erase(key);
        }
    };
    rearm();
    return slot;
}

void FastForwardScheduler::fireDue()
{
    const std::weak_ptr<bool> alive = _alive;
    while (!_timers.empty() && _timers.begin()->first.first <= monotonicNow()) {
        auto node = _timers.extract(_timers.begin());
        Timer timer = std::move(node.mapped());
        timer.slot->done = true;
        timer.slot->release = {};
        timer.callback();
        if (alive.expired()) {
            return;
        }
    }
    rearm();
}

void FastForwardScheduler::rearm()
{
    if (_timers.empty()) {
        _next.stop();
        return;
    }
    const auto wait = std::max<async::Millis::rep>(0, (_timers.begin()->first.first - monotonicNow()).count());
    _next.start(std::chrono::milliseconds(wait));
}

} // namespace vantrel::test
