/*
 * Scheduler time is real elapsed time plus an offset that only advance() moves, and never
 * backwards. Timers wait in one queue, with a single Qt timer armed for the earliest. That timer
 * and advance() both end in fireDue(), which runs what is due and arms the Qt timer again.
 */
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
    auto slot = _timers.add(monotonicNow() + std::max(delay, async::Millis(0)), std::move(callback));
    rearm();
    return slot;
}

void FastForwardScheduler::fireDue()
{
    // A callback may destroy this scheduler; the expired pointer then tells the loop to leave
    // without touching the queue or the timer.
    const std::weak_ptr<bool> alive = _timers.lifetime();
    while (std::optional<async::detail::TimerQueue::Due> due = _timers.takeDue(monotonicNow())) {
        due->callback();
        if (alive.expired()) {
            return;
        }
    }
    rearm();
}

void FastForwardScheduler::rearm()
{
    const std::optional<async::Millis> due = _timers.nextDue();
    if (!due) {
        _next.stop();
        return;
    }
    // An overdue timer gives a negative wait, raised to 0 so that it fires on a coming pass of the
    // event loop.
    const auto wait = std::max<async::Millis::rep>(0, (*due - monotonicNow()).count());
    _next.start(std::chrono::milliseconds(wait));
}

} // namespace vantrel::test
