// The idle life of the user's avatar in virtual time: what the user is seen doing (visibility),
// when the avatar wanders, and what holds it still.

#include "base/async/virtual_scheduler.h"
#include "features/island_home/controllers/island_scene_idle_life.h"
#include "features/island_presence/domain/island_co_presence_rules.h"
#include "support/fakes/fake_island_session_transport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString island = QStringLiteral("isl_1");
const QString self = QStringLiteral("u-self");

class IslandSceneIdleLifeTest : public ::testing::Test {
protected:
    IslandSceneIdleLifeTest()
    {
        coPresence = std::make_shared<IslandCoPresenceController>(
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); }, transport,
            QStringLiteral("ws://h"), scheduler);
        auto started = coPresence->start(island, self);
        scheduler.runMicrotasks();
        transport->deliver(IslandSessionTransportConnected{transport->generation});
        const IslandCoPresenceMember me{self, QStringLiteral("me"), IslandCoPresenceMemberStatus::online,
                                        QDateTime::currentDateTimeUtc(), IslandCoPresencePoint{0.5, 0.5}};
        transport->deliver(IslandSessionTransportSnapshot{transport->generation, island, {me}, true, 1});
        idle = std::make_unique<IslandSceneIdleLife>(coPresence, scheduler);
        // The mounted scene: it takes every move it is asked for, or none.
        idle->movementGateway()->claimRequests(this, [this](IslandSceneGridPoint point, IslandSceneMovementCause) {
            requested.append(point);
            return std::optional<bool>(accepting);
        });
        transport->take();
    }

    // The scene shown in a focused window of a resumed application; the service hands the
    // visible client the control of its avatar.
    void look()
    {
        idle->setSceneVisible(true);
        transport->deliver(IslandSessionTransportControlUpdated{transport->generation, island, true, ++revision});
        scheduler.runMicrotasks();
    }

    // Time passes with the service talking (a silent one ends the session after 30 s).
    void pass(std::chrono::milliseconds span)
    {
        while (span > 0ms) {
            const auto step = std::min<std::chrono::milliseconds>(span, 10s);
            scheduler.advance(step);
            span -= step;
            transport->deliver(IslandSessionTransportControlUpdated{transport->generation, island,
                                                                    coPresence->state().canControl, revision});
        }
    }

    async::VirtualScheduler scheduler;
    std::shared_ptr<FakeIslandSessionTransport> transport = std::make_shared<FakeIslandSessionTransport>();
    std::shared_ptr<IslandCoPresenceController> coPresence;
    std::unique_ptr<IslandSceneIdleLife> idle;
    QList<IslandSceneGridPoint> requested;
    bool accepting = true;
    qint64 revision = 1;
};

TEST_F(IslandSceneIdleLifeTest, LookingPublishesVisibleAndTheFirstWanderComesTwentySecondsLater)
{
    EXPECT_FALSE(coPresence->state().visibleToPeers) << "hidden until the scene shows";
    look();
    EXPECT_TRUE(coPresence->state().visibleToPeers);
    pass(19999ms);
    EXPECT_TRUE(requested.isEmpty());
    pass(1ms);
    ASSERT_EQ(requested.size(), 1);
    const IslandCoPresencePoint expected =
        IslandCoPresenceIdlePolicy::target(island, IslandCoPresencePoint{0.5, 0.5}, 0, self);
    EXPECT_EQ(requested.front(), (IslandSceneGridPoint{expected.x, expected.y}));
    EXPECT_EQ(idle->idleStep(), 1);
    // The next one after the policy's delay for the new step.
    pass(IslandCoPresenceIdlePolicy::repeatDelay(island, 1, self));
    EXPECT_EQ(requested.size(), 2);
}

TEST_F(IslandSceneIdleLifeTest, DirectInputPushesTheWanderBackAndAStillSceneRetriesEveryFiveSeconds)
{
    look();
    pass(15s);
    idle->registerDirectActivity();
    pass(19s);
    EXPECT_TRUE(requested.isEmpty()) << "20 s from the last input, not from the first look";
    accepting = false;
    pass(1s);
    EXPECT_EQ(requested.size(), 1);
    EXPECT_EQ(idle->idleStep(), 0) << "a refused move does not count";
    pass(5s);
    EXPECT_EQ(requested.size(), 2);
}

// Each row holds the avatar still without hiding the user; lifting it arms a new countdown.
TEST_F(IslandSceneIdleLifeTest, WhatHoldsTheAvatarStill)
{
    const struct {
        const char *name;
        std::function<void(IslandSceneIdleLife &, bool)> set;
    } rows[] = {
        {"build mode", [](IslandSceneIdleLife &l, bool on) { l.setBuildMode(on); }},
        {"reduced motion", [](IslandSceneIdleLife &l, bool on) { l.setAnimationsDisabled(on); }},
        {"suspended frames", [](IslandSceneIdleLife &l, bool on) { l.setFramesSuspended(on); }},
        {"degraded runtime", [](IslandSceneIdleLife &l, bool on) { l.setRuntimeDegraded(on); }},
    };
    look();
    for (const auto &row : rows) {
        requested.clear();
        row.set(*idle, true);
        EXPECT_TRUE(coPresence->state().visibleToPeers) << row.name;
        pass(60s);
        EXPECT_TRUE(requested.isEmpty()) << row.name;
        row.set(*idle, false);
        pass(20s);
        EXPECT_EQ(requested.size(), 1) << row.name;
    }
}

TEST_F(IslandSceneIdleLifeTest, LosingFocusHidesAndCancelsAndANewerViewOwnsTheVisibility)
{
    look();
    idle->setViewFocused(false);
    EXPECT_FALSE(coPresence->state().visibleToPeers);
    pass(60s);
    EXPECT_TRUE(requested.isEmpty());
    idle->setViewFocused(true);
    EXPECT_TRUE(coPresence->state().visibleToPeers);
    EXPECT_TRUE(transport->take().contains(QStringLiteral("visibility 1")));

    // A second view of the same island takes over; the first one going away hides nobody.
    IslandSceneIdleLife newer(coPresence, scheduler);
    newer.setSceneVisible(true);
    idle.reset();
    EXPECT_TRUE(coPresence->state().visibleToPeers);
}

} // namespace
