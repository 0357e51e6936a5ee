/*
 * Books a time slot per key before sleeping, so callers that arrive during the wait queue up
 * behind it.
 */
#include "features/media/data/datasources/media_verification_poll_gate.h"

QCoro::Task<void> MediaVerificationPollGate::reserve(QString key, async::Millis delay, std::function<void()> checkCurrent)
{
    auto self = shared_from_this();
    if (checkCurrent) {
        checkCurrent();
    }
    const async::Millis now = _scheduler->monotonicNow();
    async::Millis target = now + delay;
    // With calls at 0 and 1000 ms and no delay, the first goes at 0 and books 3000, so the second
    // waits 2000 ms.
    if (const auto found = _nextFree.constFind(key); found != _nextFree.constEnd() && *found > target) {
        target = *found;
    }
    _nextFree.insert(key, target + spacing);
    if (target > now) {
        co_await _scheduler->sleep(target - now);
    }
    if (checkCurrent) {
        checkCurrent();
    }
    const async::Millis later = _scheduler->monotonicNow();
    _nextFree.removeIf([later](const QHash<QString, async::Millis>::iterator &entry) {
        return entry.value() + forgetAfter < later;
    });
}
