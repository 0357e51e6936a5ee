/*
 * Resumes sleeping coroutines from a timer and binds callbacks to a QObject's lifetime. The timer
 * and the destroyed signal each disarm the other, so the callback runs at most once.
 */
#include "base/async/scheduler.h"

#include <QObject>
#include <QPointer>

namespace async {

void SleepAwaitable::await_suspend(std::coroutine_handle<> handle)
{
    _timer = _scheduler.after(_delay, [handle] { handle.resume(); });
}

void Scheduler::after(const QObject *context, Millis delay, std::function<void()> callback)
{
    if (!context) {
        return;
    }
    QPointer<const QObject> guard(context);
    // Filled in only after schedule() returns, hence shared with the timer's lambda, which
    // disconnects it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    std::shared_ptr<detail::TimerSlot> slot =
        schedule(delay, [guard, connection, callback = std::move(callback)] {
            QObject::disconnect(*connection);
            if (guard) {
                callback();
            }
        });
    // Weak, so the connection does not prolong the slot's life.
    std::weak_ptr<detail::TimerSlot> weak = slot;
    // Frees the callback as soon as its owner goes, rather than when it falls due.
    *connection = QObject::connect(context, &QObject::destroyed, context, [weak] {
        if (auto alive = weak.lock()) {
            alive->cancel();
        }
    });
}

} // namespace async
