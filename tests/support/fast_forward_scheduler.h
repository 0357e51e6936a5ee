#pragma once

// Real time that a test can move on: timers fire from Qt's event loop as they fall due, and
// advance() moves the clock forward, firing at once, in time order, every timer the move made due.
// A suite gives it to one part of the client (the island scene's clock) to run that part's time
// on its own while the rest of the client, the network among it, keeps to real time.
//
//   vantrel::test::FastForwardScheduler clock;
//   for (int i = 0; i < 300; ++i) { clock.advance(100ms); QTest::qWait(16); } // 30 s in about 5

#include "base/async/scheduler.h"
#include "base/async/timer_queue.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace vantrel::test {

class FastForwardScheduler final : public async::Scheduler {
public:
    FastForwardScheduler();
    ~FastForwardScheduler() override;

    [[nodiscard]] async::Millis monotonicNow() const override;
    [[nodiscard]] QDateTime wallNow() const override;
    void microtask(std::function<void()> callback) override;

    // Moves the clock forward by `delta`, running every timer due by then.
    void advance(async::Millis delta);

protected:
    std::shared_ptr<async::detail::TimerSlot> schedule(async::Millis delay, std::function<void()> callback) override;

private:
    void fireDue();
    void rearm();

    QElapsedTimer _clock;
    async::Millis _ahead{0};
    async::detail::TimerQueue _timers;
    QObject _context;
    QTimer _next;
};

} // namespace vantrel::test
