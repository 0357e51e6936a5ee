#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>

namespace async {

// Resumes the awaiting coroutine from the event loop after `delay` (0: on its next turn): a
// Scheduler's sleep for code on the Qt event loop without a Scheduler at hand. (QCoro::sleepFor and
// awaiting QTimer::timeout through qCoro bind the timer's private-signal argument to a null
// reference.)
QCoro::Task<void> waitOnEventLoop(std::chrono::milliseconds delay);

} // namespace async
