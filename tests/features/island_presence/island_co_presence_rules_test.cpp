/*
 * Pins down the pure rules behind co-presence: where an avatar first appears, where and when it
 * wanders while idle, and who counts as speaking. Placement is derived from a hash of island and
 * user ids, so fixed expected values prove that separate clients agree without exchanging
 * anything. The speaking tracker is fed levels together with explicit times, so its deadlines are
 * tested without a clock or any waiting.
 */
#include "features/island_presence/domain/island_co_presence_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1800000000000LL, Qt::UTC);

TEST(IslandCoPresencePlacement, IsTheSameOnEveryClient)
{
    // For ASCII text, code units and bytes have the same values, so this is the ordinary 32-bit
    // FNV-1a result for "abc".
    EXPECT_EQ(coPresenceFnv1a(QStringLiteral("abc")), 0x1A47E90Bu);
    // The NUL between the ids is hashed like any other unit, which keeps pairs such as "ab"+"c"
    // and "a"+"bc" apart.
    EXPECT_EQ(coPresenceFnv1a(QStringLiteral("island-1") + QChar(u'\0') + QStringLiteral("user-1")), 0x20ED88BBu);
    // Over code units, not bytes: "岛" is one unit here and three bytes in UTF-8.
    EXPECT_NE(coPresenceFnv1a(QStringLiteral("岛")), coPresenceFnv1a(QString::fromLatin1("\xE5\xB2\x9B")));

    const auto spawn = stableIslandCoPresenceSpawn(QStringLiteral("island-1"), QStringLiteral("user-1"));
    // The offset from the centre (0.5, 0.68) is about (0.030, 0.032), a distance of 0.044 and so
    // within the 0.06 radius checked below.
    EXPECT_NEAR(spawn.x, 0.53029, 1e-5);
    EXPECT_NEAR(spawn.y, 0.71170, 1e-5);

    const auto idle = IslandCoPresenceIdlePolicy::target(QStringLiteral("island-1"), {0.5, 0.68}, 0,
                                                         QStringLiteral("user-1"));
    EXPECT_NEAR(idle.x, 0.51630, 1e-5);
    EXPECT_NEAR(idle.y, 0.73296, 1e-5);
    EXPECT_EQ(IslandCoPresenceIdlePolicy::repeatDelay(QStringLiteral("island-1"), 1, QStringLiteral("user-1")),
              std::chrono::seconds(20));
}

TEST(IslandCoPresencePlacement, StaysInsideItsBounds)
{
    for (int i = 0; i < 500; ++i) {
        const QString user = QStringLiteral("user-%1").arg(i);
        const auto spawn = stableIslandCoPresenceSpawn(QStringLiteral("isl"), user);
        EXPECT_LE(std::hypot(spawn.x - 0.5, spawn.y - 0.68), 0.06 + 1e-12);
        // Starts from a corner of the unit square, where a step to the right or upwards would
        // leave it, so the target has to be kept in range.
        const auto edge = IslandCoPresenceIdlePolicy::target(QStringLiteral("isl"), {1.0, 0.0}, i, user);
        EXPECT_TRUE(isValidCoPresencePoint(edge));
        const auto delay = IslandCoPresenceIdlePolicy::repeatDelay(QStringLiteral("isl"), i, user);
        EXPECT_GE(delay, std::chrono::seconds(15));
        EXPECT_LE(delay, std::chrono::seconds(25));
    }
}

using Levels = QList<std::pair<QString, double>>;
const QString alice = QStringLiteral("alice");

TEST(IslandCoPresenceSpeakingTracker, StartsOnLoudOrTwoModerateSamples)
{
    IslandCoPresenceSpeakingTracker loud;
    // 0.18 is the lowest level shown to start speech with one sample; 0.179 below needs a second
    // one.
    EXPECT_TRUE(loud.ingest({{alice, 0.18}}, t0));
    EXPECT_TRUE(loud.speakingUserIds().contains(alice));

    IslandCoPresenceSpeakingTracker moderate;
    EXPECT_FALSE(moderate.ingest({{alice, 0.179}}, t0));
    EXPECT_TRUE(moderate.ingest({{alice, 0.179}}, t0));

    IslandCoPresenceSpeakingTracker broken;
    broken.ingest({{alice, 0.1}}, t0);
    // A sample of 0.05 falls under the moderate band and resets the count, so the 0.1 after it is
    // a first sample again.
    broken.ingest({{alice, 0.05}}, t0);
    EXPECT_FALSE(broken.ingest({{alice, 0.1}}, t0));
    EXPECT_TRUE(broken.speakingUserIds().isEmpty());

    IslandCoPresenceSpeakingTracker clamped;
    // Out-of-range levels are accepted as input: -3.0 counts as silence and 7.0 as loud.
    EXPECT_FALSE(clamped.ingest({{alice, -3.0}}, t0));
    EXPECT_TRUE(clamped.ingest({{alice, 7.0}}, t0));
}

TEST(IslandCoPresenceSpeakingTracker, HangsOverFor350Milliseconds)
{
    IslandCoPresenceSpeakingTracker tracker;
    tracker.ingest({{alice, 0.5}}, t0);
    tracker.ingest({}, t0); // no longer reported: silent
    EXPECT_TRUE(tracker.speakingUserIds().contains(alice));
    EXPECT_EQ(tracker.nextExpiryAt(), t0.addMSecs(350));
    // The deadline is inclusive: at 349 ms the user still speaks, at 350 ms the entry goes.
    EXPECT_FALSE(tracker.expire(t0.addMSecs(349)));
    EXPECT_TRUE(tracker.expire(t0.addMSecs(350)));
    EXPECT_TRUE(tracker.speakingUserIds().isEmpty());
    EXPECT_FALSE(tracker.nextExpiryAt());

    tracker.ingest({{alice, 0.5}}, t0);
    tracker.ingest({{alice, 0.0}}, t0);
    tracker.ingest({{alice, 0.1}}, t0.addMSecs(200)); // back in the moderate band: hang-over forgotten
    EXPECT_FALSE(tracker.expire(t0.addMSecs(1000)));
    // Clearing reports a change only when someone was speaking; the true here also shows that
    // alice outlived the old deadline of 350 ms.
    EXPECT_TRUE(tracker.clear());
    EXPECT_FALSE(tracker.clear());
}

} // namespace
