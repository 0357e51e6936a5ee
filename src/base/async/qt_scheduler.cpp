/*
 * Maps delays and microtasks onto Qt's event loop. Each delay pairs a single-shot QTimer with a
 * TimerSlot; firing or cancelling, whichever comes first, marks the slot done and disarms the
 * other.
 */
#include "base/async/qt_scheduler.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace async {

QtScheduler::QtScheduler()
{
    _clock.start();
}

QtScheduler::~QtScheduler() = default;

Millis QtScheduler::monotonicNow() const
{
    return Millis(_clock.elapsed());
}

QDateTime QtScheduler::wallNow() const
{
    return QDateTime::currentDateTimeUtc();
}

std::shared_ptr<detail::TimerSlot> QtScheduler::schedule(Millis delay, std::function<void()> callback)
{
    auto slot = std::make_shared<detail::TimerSlot>();
    // A child of the context: no timer fires after the scheduler is gone.
    auto *timer = new QTimer(&_context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, slot, callback = std::move(callback)] {
        timer->deleteLater();
        if (slot->done) {
            return;
        }
        // Settled before the callback runs, so a callback that cancels its own timer finds nothing
        // left to do.
        slot->done = true;
        slot->release = {};
        callback();
    });
    // The QPointer guard covers a cancel that comes after the timer was already deleted with the
    // scheduler.
    slot->release = [guard = QPointer<QTimer>(timer)] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
    // Negative delays are clamped: -5 ms becomes 0.
    timer->start(std::chrono::milliseconds(std::max<Millis::rep>(0, delay.count())));
    return slot;
}

void QtScheduler::microtask(std::function<void()> callback)
{
    QMetaObject::invokeMethod(&_context, std::move(callback), Qt::QueuedConnection);
}

} // namespace async
