// Who the island scene shows speaking, from the voice runtime's levels in virtual time: loud
// speakers at once, moderate ones on the second sample, silence after the hang-over, strangers
// and a disconnected call ignored, and new inputs clearing everyone.

#include "features/island_home/controllers/island_scene_voice_activity.h"

#include "base/async/listener_list.h"
#include "base/async/virtual_scheduler.h"

#include <gtest/gtest.h>

namespace {

// Feeds hand-made level samples to the activity through a listener list and reads back the set of
// user ids it reports. Remote levels are keyed by member id while the answers are user ids, so the
// inputs carry the map between them; the local level stands for ownUserId. Time moves when a test
// advances the scheduler, and changes counts the callbacks. The activity is declared last because
// its constructor receives lambdas over the fields above it.
class IslandSceneVoiceActivityTest : public ::testing::Test {
protected:
    IslandSceneVoiceActivityTest()
        : activity(scheduler, [this](std::function<void(const VoiceRuntimeAudioLevels &)> listener) {
              return levels.add(std::move(listener));
          }, [this] { ++changes; })
    {
        activity.setInputs({.islandId = QStringLiteral("isl_1"),
                            .memberUserIds = {{QStringLiteral("mem_a"), QStringLiteral("usr_a")},
                                              {QStringLiteral("mem_b"), QStringLiteral("usr_b")}},
                            .ownUserId = QStringLiteral("usr_me"),
                            .voiceConnected = true});
    }

    void speak(double local, QMap<QString, double> remote)
    {
        levels.notify(VoiceRuntimeAudioLevels(local, std::move(remote)));
    }

    async::VirtualScheduler scheduler;
    async::ListenerList<const VoiceRuntimeAudioLevels &> levels{"test-levels"};
    int changes = 0;
    IslandSceneVoiceActivity activity;
};

TEST_F(IslandSceneVoiceActivityTest, LoudAtOnceModerateOnTheSecondSampleAndSilentAfterTheHangOver)
{
    // One sample is enough for 0.2 but not for 0.1, and mem_stranger is left out even at 0.9
    // because memberUserIds gives it no user id.
    speak(0.2, {{QStringLiteral("mem_a"), 0.1}, {QStringLiteral("mem_stranger"), 0.9}});
    EXPECT_EQ(activity.speakingUserIds(), QSet<QString>{QStringLiteral("usr_me")});
    speak(0.2, {{QStringLiteral("mem_a"), 0.1}});
    EXPECT_EQ(activity.speakingUserIds(), (QSet<QString>{QStringLiteral("usr_me"), QStringLiteral("usr_a")}));
    const int before = changes;
    // The quiet sample starts the local countdown: 349 ms later the ring is still there, at 351 ms
    // it has gone. usr_a stays although no further sample came, since its last one was still at
    // 0.1.
    speak(0.05, {{QStringLiteral("mem_a"), 0.1}});
    scheduler.advance(async::Millis(349));
    EXPECT_TRUE(activity.speakingUserIds().contains(QStringLiteral("usr_me"))) << "still ringed within the hang-over";
    scheduler.advance(async::Millis(2));
    EXPECT_EQ(activity.speakingUserIds(), QSet<QString>{QStringLiteral("usr_a")});
    EXPECT_GT(changes, before) << "the scene is rebuilt without the ring";
}

TEST_F(IslandSceneVoiceActivityTest, ADisconnectedCallChangesNothingAndNewInputsClearEveryone)
{
    speak(0.5, {{QStringLiteral("mem_b"), 0.5}});
    ASSERT_EQ(activity.speakingUserIds().size(), 2);
    // Only voiceConnected differs from the fixture's inputs, and the clock has not moved, so the
    // hang-over cannot be what empties the set.
    activity.setInputs({.islandId = QStringLiteral("isl_1"),
                        .memberUserIds = {{QStringLiteral("mem_a"), QStringLiteral("usr_a")},
                                          {QStringLiteral("mem_b"), QStringLiteral("usr_b")}},
                        .ownUserId = QStringLiteral("usr_me"),
                        .voiceConnected = false});
    EXPECT_TRUE(activity.speakingUserIds().isEmpty()) << "the connected flag changed: everyone is cleared";
    speak(0.9, {{QStringLiteral("mem_a"), 0.9}});
    EXPECT_TRUE(activity.speakingUserIds().isEmpty()) << "levels of a call that is not connected are ignored";
}

} // namespace
