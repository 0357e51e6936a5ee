#pragma once

#include "base/async/scheduler.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// Keeps the verification reads of one account at least 3 s apart however many uploads verify at
// once: each reservation books the next free slot of its key, in the order of reservation. One
// per provider container (the application's), shared by every media assets data source.
class MediaVerificationPollGate final : public std::enable_shared_from_this<MediaVerificationPollGate> {
public:
    static constexpr async::Millis spacing{3000};
    static constexpr async::Millis forgetAfter{300000};

    explicit MediaVerificationPollGate(std::shared_ptr<async::Scheduler> scheduler) : _scheduler(std::move(scheduler)) {}

    // Completes when the caller may send its next read, `delay` from now at the earliest.
    // `checkCurrent` runs before and after the wait and may throw.
    [[nodiscard]] QCoro::Task<void> reserve(QString key, async::Millis delay, std::function<void()> checkCurrent = {});

private:
    std::shared_ptr<async::Scheduler> _scheduler;
    QHash<QString, async::Millis> _nextFree; // on the scheduler's monotonic clock
};
