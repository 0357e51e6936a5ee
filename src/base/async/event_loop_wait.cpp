#include "base/async/event_loop_wait.h"

#include "base/async/qt_scheduler.h"

namespace async {

QCoro::Task<void> waitOnEventLoop(std::chrono::milliseconds delay)
{
    // A scheduler of this frame's own: its timer goes with the frame.
    QtScheduler scheduler;
    co_await scheduler.sleep(delay);
}

} // namespace async
