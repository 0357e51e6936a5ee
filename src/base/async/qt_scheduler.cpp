#include "base/async/qt_scheduler.h"

#include <QMetaObject>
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

TimerHandle QtScheduler::after(Millis delay, std::function<void()> callback)
{
    auto cancelled = std::make_shared<bool>(false);
    const auto interval = std::max<Millis::rep>(0, delay.count());
    QTimer::singleShot(std::chrono::milliseconds(interval), Qt::PreciseTimer, &_context,
                       [cancelled, callback = std::move(callback)] {
                           if (*cancelled) {
                               return;
                           }
                           *cancelled = true;
                           callback();
                       });
    return TimerHandle(cancelled);
}

void QtScheduler::microtask(std::function<void()> callback)
{
    QMetaObject::invokeMethod(&_context, std::move(callback), Qt::QueuedConnection);
}

} // namespace async
