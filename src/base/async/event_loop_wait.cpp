#include "base/async/event_loop_wait.h"

#include "base/async/shared_future.h"

#include <QTimer>

namespace async {

QCoro::Task<void> waitOnEventLoop(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.setSingleShot(true);
    SharedPromise<void> fired;
    QObject::connect(&timer, &QTimer::timeout, [fired]() mutable { fired.resolve(); });
    timer.start(delay);
    const SharedFuture<void> done = fired.future();
    co_await done;
}

} // namespace async
