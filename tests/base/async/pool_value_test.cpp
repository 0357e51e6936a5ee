#include "base/async/pool_value.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <vector>

namespace {

// Made exactly once whoever gets there first: a worker of the pool, or the taker when every
// worker is busy or none has begun it; takers that come while a worker makes it wait for it.
TEST(PoolValue, IsMadeOnceByAWorkerOrByTheFirstTaker)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    ASSERT_GT(pool->maxThreadCount(), 0);

    std::atomic<int> made{0};
    auto onWorker = async::PoolValue<int>::start([&made] {
        ++made;
        return 42;
    });
    EXPECT_EQ(onWorker->take(), 42);
    EXPECT_EQ(onWorker->take(), 42);
    EXPECT_TRUE(onWorker->isReady());
    EXPECT_EQ(made.load(), 1);

    // With every worker held, the taker makes the value itself rather than wait behind them.
    QSemaphore holding;
    QSemaphore release;
    const int workers = pool->maxThreadCount();
    for (int i = 0; i < workers; ++i) {
        pool->start([&] {
            holding.release();
            release.acquire();
        });
    }
    holding.acquire(workers);
    Qt::HANDLE madeOn = nullptr;
    auto queued = async::PoolValue<std::vector<int>>::start([&madeOn] {
        madeOn = QThread::currentThreadId();
        return std::vector<int>{1, 2, 3};
    });
    EXPECT_FALSE(queued->isReady());
    EXPECT_EQ(queued->take(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(madeOn, QThread::currentThreadId());
    release.release(workers);
    pool->waitForDone();
    EXPECT_EQ(queued->take().size(), 3u) << "the queued making found it made and did nothing";
}

// A making is taken only for the key it was begun for; for any other the value is made on the
// spot, and a new start for another key replaces what was under way.
TEST(PoolMakingFor, TakesWhatWasBegunForTheKeyAndMakesAnyOtherHere)
{
    async::PoolMakingFor<int, QString> making;
    std::atomic<int> ahead{0};
    making.start(1, [&ahead] {
        ++ahead;
        return QStringLiteral("ahead 1");
    });
    making.start(1, [&ahead] {
        ++ahead;
        return QStringLiteral("again 1");
    });
    EXPECT_TRUE(making.isMaking(1));
    EXPECT_EQ(making.take(1, [] { return QStringLiteral("here 1"); }), QStringLiteral("ahead 1"));
    EXPECT_EQ(ahead.load(), 1) << "a second start for the same key is the first";
    EXPECT_FALSE(making.isMaking(1));

    making.start(2, [] { return QStringLiteral("ahead 2"); });
    EXPECT_EQ(making.take(3, [] { return QStringLiteral("here 3"); }), QStringLiteral("here 3"));
    EXPECT_FALSE(making.isMaking(2)) << "taken for another key, the making for 2 is let go";

    making.start(4, [] { return QStringLiteral("ahead 4"); });
    making.start(5, [] { return QStringLiteral("ahead 5"); });
    EXPECT_FALSE(making.isMaking(4));
    EXPECT_EQ(making.take(5, [] { return QStringLiteral("here 5"); }), QStringLiteral("ahead 5"));
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace
