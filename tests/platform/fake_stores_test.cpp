/*
 * Pins down what tests built on the two fake stores may rely on: failure rules per operation and
 * key, a log of calls, and delays that pass on a virtual clock. The secure store needs no
 * scheduler here, so each started call can be checked at once. The preferences cases share a
 * VirtualScheduler with the store and move it forward to let a delayed operation take effect.
 */
#include "base/async/virtual_scheduler.h"

#include "platform_test_support.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/fakes/fake_secure_key_value_store.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using fakes::StoreOp;
using platform_test::start;

TEST(FakeSecureKeyValueStore, StoresLogsAndFailsPerOperationAndKey)
{
    FakeSecureKeyValueStore store;
    store.failNextWrite("a");
    EXPECT_TRUE(start(store.write("a", "1")).hasFailed());
    EXPECT_FALSE(store.contains("a")) << "a failed call changes nothing";
    EXPECT_FALSE(start(store.write("b", "2")).hasFailed()) << "the rule is for key a only";
    EXPECT_FALSE(start(store.write("a", "3")).hasFailed()) << "fail-next is used up";
    EXPECT_EQ(start(store.read("a")).result(), QString("3"));

    store.failAlways(StoreOp::Remove);
    EXPECT_TRUE(start(store.remove("a")).hasFailed());
    EXPECT_TRUE(start(store.remove("b")).hasFailed());
    store.clearFailures();
    EXPECT_FALSE(start(store.remove("a")).hasFailed());

    // Failed calls are logged too: three writes, one read and three removes make 7. The contains()
    // check adds no entry.
    ASSERT_EQ(store.calls().size(), 7u);
    EXPECT_EQ(store.calls()[0].op, StoreOp::Write);
    EXPECT_EQ(store.calls()[0].text, QString("1"));
    EXPECT_TRUE(store.calls()[0].failed);
    EXPECT_EQ(store.count(StoreOp::Write), 3);
    EXPECT_EQ(store.count(StoreOp::Remove, "b"), 1);
}

TEST(FakeSecureKeyValueStore, FailNextCountsTimes)
{
    FakeSecureKeyValueStore store;
    store.seed("k", "v");
    // An empty key matches any key, so the two failures are spent on "k" and then "other", and the
    // third read succeeds.
    store.failNextRead({}, 2);
    EXPECT_TRUE(start(store.read("k")).hasFailed());
    EXPECT_TRUE(start(store.read("other")).hasFailed());
    EXPECT_EQ(start(store.read("k")).result(), QString("v"));
}

TEST(FakePreferencesStore, DelaysTakeEffectAtTheEndInCallOrder)
{
    async::VirtualScheduler scheduler;
    FakePreferencesStore store(scheduler, {.read = 10ms, .write = 20ms, .remove = 20ms});
    store.seed("k", 1);
    auto write = start(store.set("k", 2));
    auto read = start(store.get("k"));
    EXPECT_EQ(store.pending(), 2);
    EXPECT_EQ(store.calls().size(), 2u) << "logged when called";
    // At 10 ms only the read is due. It was called second but finishes first, and sees the seeded
    // 1 because the write lands at 20 ms.
    scheduler.advance(10ms);
    ASSERT_TRUE(read.isReady());
    EXPECT_EQ(*read.result(), 1) << "the write has not landed yet";
    EXPECT_FALSE(write.isReady());
    scheduler.advance(10ms);
    EXPECT_TRUE(write.isReady());
    EXPECT_EQ(store.peek("k"), nlohmann::ordered_json(2));
    EXPECT_EQ(store.calls()[0].text, QString("2"));
    EXPECT_EQ(store.pending(), 0);
}

TEST(FakePreferencesStore, AFailureChosenAtTheCallIsThrownAfterTheDelay)
{
    async::VirtualScheduler scheduler;
    FakePreferencesStore store(scheduler, {.write = 5ms});
    store.failAlways(StoreOp::Write, "x");
    auto write = start(store.set("x", true));
    // Clearing the rules does not rescue a write already under way, since its outcome was fixed
    // when set() was called.
    store.clearFailures();
    EXPECT_FALSE(write.isReady());
    scheduler.advance(5ms);
    EXPECT_TRUE(write.hasFailed());
    EXPECT_FALSE(store.contains("x"));
    EXPECT_FALSE(start(store.remove("missing")).hasFailed()) << "no delay for removes here";
}
