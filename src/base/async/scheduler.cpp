#include "base/async/scheduler.h"

namespace async {

void SleepAwaitable::await_suspend(std::coroutine_handle<> handle)
{
    _scheduler.after(_delay, [handle] { handle.resume(); });
}

} // namespace async
