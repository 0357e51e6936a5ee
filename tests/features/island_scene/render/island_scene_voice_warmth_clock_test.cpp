/*
 * Checks the clock that grades how recently a voice room was in use by the time left until its
 * warmth ends. Tests hand it the rooms through replace, move a virtual scheduler forward, and read
 * the transitions it reports to the callback. A transition carries the current levels and the
 * rooms that have just become warm. Nothing waits for real time.
 */
#include "features/island_scene_model/render/island_scene_voice_warmth_clock.h"

#include "base/async/virtual_scheduler.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Level = IslandSceneVoiceWarmthLevel;

class WarmthClock : public testing::Test {
protected:
    async::VirtualScheduler scheduler;
    QList<IslandSceneVoiceWarmthTransition> transitions;
    // Declared last because it uses the scheduler and its callback appends to transitions; both
    // must be built before it and outlive it.
    IslandSceneVoiceWarmthClock clock{scheduler, [this](const auto &t) { transitions.append(t); }};

    IslandSceneVoiceWarmth warmthIn(std::chrono::seconds left)
    {
        return IslandSceneVoiceWarmth{std::chrono::sys_time<std::chrono::microseconds>(
                                          std::chrono::milliseconds(scheduler.wallNowMs()))
                                      + left};
    }
};

TEST_F(WarmthClock, LevelsByRemainingTimeAtTheBoundaries)
{
    const auto now = std::chrono::sys_time<std::chrono::microseconds>(std::chrono::milliseconds(scheduler.wallNowMs()));
    // Each bound belongs to the lower level: exactly 6000 s left is already warm, exactly 3600 s
    // is faint, and at zero there is no level.
    const auto at = [&](std::chrono::microseconds left) {
        return IslandSceneVoiceWarmthClock::levelFor(IslandSceneVoiceWarmth{now + left}, now);
    };
    EXPECT_EQ(at(6000s + 1us), Level::fresh);
    EXPECT_EQ(at(6000s), Level::warm);
    EXPECT_EQ(at(3600s + 1us), Level::warm);
    EXPECT_EQ(at(3600s), Level::faint);
    EXPECT_EQ(at(1us), Level::faint);
    EXPECT_EQ(at(0us), std::nullopt);
}

TEST_F(WarmthClock, ReportsNewlyWarmOncePerInstanceAndWalksTheBoundaries)
{
    const QHash<QString, IslandSceneVoiceWarmth> warmths{{QStringLiteral("r1"), warmthIn(7000s)}};
    clock.replace(1, warmths, {});
    ASSERT_EQ(transitions.size(), 1);
    EXPECT_EQ(transitions[0].levels.value(QStringLiteral("r1")), Level::fresh);
    EXPECT_EQ(transitions[0].newlyWarm, QSet<QString>{QStringLiteral("r1")});
    EXPECT_EQ(transitions[0].revision, 1);

    clock.replace(1, warmths, {});
    EXPECT_EQ(transitions.size(), 1) << "the same inputs report nothing";

    // Of 7000 s, 6000 are left here, then 3600, then none. Each step lands exactly on a bound, so
    // the level has to change at that moment and not just after it. Once the room has expired no
    // timer is left running.
    scheduler.advance(1000s); // fresh ends 1000 s in
    ASSERT_EQ(transitions.size(), 2);
    EXPECT_EQ(transitions[1].levels.value(QStringLiteral("r1")), Level::warm);
    EXPECT_TRUE(transitions[1].newlyWarm.isEmpty());
    scheduler.advance(2400s);
    EXPECT_EQ(transitions.last().levels.value(QStringLiteral("r1")), Level::faint);
    scheduler.advance(3600s);
    EXPECT_TRUE(transitions.last().levels.isEmpty());
    EXPECT_FALSE(clock.hasTimer());

    clock.replace(2, {{QStringLiteral("r1"), warmthIn(5000s)}}, {});
    EXPECT_EQ(transitions.last().newlyWarm, QSet<QString>{QStringLiteral("r1")}) << "a new generation";
}

TEST_F(WarmthClock, OccupiedRoomReturnsWithoutBecomingNewlyWarm)
{
    const QHash<QString, IslandSceneVoiceWarmth> warmths{{QStringLiteral("r1"), warmthIn(5000s)}};
    // The room is warm but occupied, so it has no level. Once it is free its level appears, yet it
    // was already known in this generation and is not announced as new.
    clock.replace(1, warmths, {QStringLiteral("r1")});
    ASSERT_EQ(transitions.size(), 1);
    EXPECT_TRUE(transitions[0].levels.isEmpty());
    EXPECT_TRUE(transitions[0].newlyWarm.isEmpty());
    clock.replace(1, warmths, {});
    EXPECT_EQ(transitions.last().levels.value(QStringLiteral("r1")), Level::warm);
    EXPECT_TRUE(transitions.last().newlyWarm.isEmpty());
}

TEST_F(WarmthClock, SuspendedClockRunsNoTimerAndCatchesUpOnResume)
{
    clock.replace(1, {{QStringLiteral("r1"), warmthIn(6100s)}}, {});
    clock.setSuspended(true);
    EXPECT_FALSE(clock.hasTimer());
    // With 5900 s left the room has passed the 6000 s bound, but nothing is reported until the
    // clock resumes.
    scheduler.advance(200s);
    EXPECT_EQ(transitions.size(), 1);
    clock.setSuspended(false);
    ASSERT_EQ(transitions.size(), 2);
    EXPECT_EQ(transitions[1].levels.value(QStringLiteral("r1")), Level::warm);

    // After dispose a further replace is ignored.
    clock.dispose();
    clock.replace(9, {{QStringLiteral("r2"), warmthIn(100s)}}, {});
    EXPECT_EQ(transitions.size(), 2);
}

} // namespace
