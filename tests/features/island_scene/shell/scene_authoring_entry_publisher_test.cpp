/*
 * Exercises a publisher that puts a launch action into a shared notifier, with frames simulated by
 * a callback queue that the test drains. An update or disposal changes the notifier's value only
 * once the queued callbacks run, so each test calls frame() before expecting a change. The owner
 * string decides whether the action object is kept or replaced.
 */
#include "features/island_scene/shell/scene_authoring_entry_publisher.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class EntryPublisher : public testing::Test {
protected:
    void frame()
    {
        // Emptying the queue before the loop leaves callbacks queued meanwhile for the next frame
        // and keeps the iteration valid.
        auto due = std::exchange(afterFrame, {});
        for (auto &callback : due) {
            callback();
        }
    }

    // Declared before the publisher, whose hook pushes into it, so it is destroyed after the
    // publisher.
    std::vector<std::function<void()>> afterFrame;
    SceneAuthoringEntryPublisher publisher{[this](std::function<void()> cb) { afterFrame.push_back(std::move(cb)); }};
    std::shared_ptr<SceneEntryNotifier> notifier = std::make_shared<SceneEntryNotifier>();
    bool available = true;
    int launches = 0;
};

TEST_F(EntryPublisher, PublishesOnlyAfterAFrameAndKeepsOneActionPerOwner)
{
    int notifications = 0;
    auto listening = notifier->listen([&] { ++notifications; });
    publisher.update([this] { return available; }, notifier, [this] { ++launches; }, QStringLiteral("u-1/isl-1"));
    EXPECT_FALSE(notifier->value()) << "nothing during the build";
    frame();
    ASSERT_TRUE(notifier->value());
    const SceneEntryAction first = notifier->value();

    // Adding 10 instead of 1 shows which callback ran: a total of 1 would mean the stale one.
    publisher.update([this] { return available; }, notifier, [this] { launches += 10; }, QStringLiteral("u-1/isl-1"));
    frame();
    EXPECT_EQ(notifier->value(), first) << "an equal owner keeps the same action object";
    EXPECT_EQ(notifications, 1);
    (*first)();
    EXPECT_EQ(launches, 10) << "the latest launch action runs";

    // The action already handed out checks availability when called, with no update or frame in
    // between.
    available = false;
    (*first)();
    EXPECT_EQ(launches, 10) << "no launch once the entry is unavailable";
    publisher.update([this] { return available; }, notifier, [this] { ++launches; }, QStringLiteral("u-1/isl-1"));
    frame();
    EXPECT_FALSE(notifier->value());
}

TEST_F(EntryPublisher, ANewOwnerReplacesTheActionAndTheOldOneGoesDead)
{
    publisher.update([] { return true; }, notifier, [this] { ++launches; }, QStringLiteral("a"));
    frame();
    const SceneEntryAction old = notifier->value();
    publisher.update([] { return true; }, notifier, [this] { ++launches; }, QStringLiteral("b"));
    frame();
    ASSERT_TRUE(notifier->value());
    EXPECT_NE(notifier->value(), old) << "the retirement did not clear the newer value";
    (*old)();
    // Both owners' callbacks raise the same counter, so 0 here and 1 below prove only the newer
    // action launches.
    EXPECT_EQ(launches, 0);
    (*notifier->value())();
    EXPECT_EQ(launches, 1);
}

TEST_F(EntryPublisher, DisposalClearsItsOwnValueOnceAfterAFrame)
{
    publisher.update([] { return true; }, notifier, [this] { ++launches; }, QStringLiteral("a"));
    frame();
    const SceneEntryAction action = notifier->value();
    publisher.dispose();
    // A repeated disposal is allowed, and the value still stays until the frame.
    publisher.dispose();
    EXPECT_EQ(notifier->value(), action);
    frame();
    EXPECT_FALSE(notifier->value());
    (*action)();
    EXPECT_EQ(launches, 0);
    publisher.update([] { return true; }, notifier, [this] { ++launches; }, QStringLiteral("a"));
    frame();
    EXPECT_FALSE(notifier->value()) << "nothing after disposal";
}

} // namespace
