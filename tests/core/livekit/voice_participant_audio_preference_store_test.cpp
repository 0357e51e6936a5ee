// The listening preference store on its own: one application at a time per participant and
// control, superseded values and old epochs left untouched, reapplications reported, and the
// pruning of participants who are not in the room.

#include "core/livekit/voice_participant_audio_preference_store.h"

#include "base/async/shared_future.h"
#include "support/async_wait.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using State = VoiceParticipantAudioApplyState;

// An apply step that records its values and settles when the test says so.
struct ScriptedStep {
    // Volume and mute steps share this list in call order, a mute being written as 1 or 0, so one
    // comparison shows which steps ran and in what sequence.
    QList<double> values;
    // One promise per held volume call, in call order: waits[0] belongs to the first held step and
    // waits[1] to the second.
    QList<async::SharedPromise<State>> waits;
    // Read by the volume step only; a mute step settles at once even while this is true.
    bool hold = false;

    VoiceParticipantAudioPreferenceStore::VolumeStep volume()
    {
        // The step captures this, so the ScriptedStep must outlive every task that may still call
        // it.
        return [this](double value) -> QCoro::Task<State> {
            values.append(value);
            if (!hold)
                co_return State::applied;
            async::SharedPromise<State> promise;
            // The test resolves this stored copy while the coroutine awaits a future taken from
            // the local promise, so both must share one state.
            waits.append(promise);
            const auto future = promise.future();
            co_return co_await future;
        };
    }
    VoiceParticipantAudioPreferenceStore::MuteStep mute()
    {
        return [this](bool value) -> QCoro::Task<State> {
            values.append(value ? 1 : 0);
            co_return State::applied;
        };
    }
};

// Demands that the task has finished without any waiting, then takes its result. It moves from the
// task, so it can be called once per task. The check is an EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
template <typename T>
T settled(QCoro::Task<T> &task)
{
    EXPECT_TRUE(task.isReady());
    return vantrel::test::awaitResult(std::move(task));
}

TEST(VoiceParticipantAudioPreferenceStore, VolumesAreClampedAndAppliedOneAtATimeTheLatestWinning)
{
    const auto store = std::make_shared<VoiceParticipantAudioPreferenceStore>();
    ScriptedStep step;
    step.hold = true;
    // Both requests lie outside the range on purpose: 1.7 reaches the step as 1.0, and -0.2
    // becomes 0.0.
    auto first = store->setVolume(step.volume(), true, QStringLiteral("a"), 1.7);
    auto second = store->setVolume(step.volume(), true, QStringLiteral("a"), -0.2);
    ASSERT_EQ(step.values, (QList<double>{1.0})) << "the second waits for the first";
    // The wish is already the newest value although the step for 1.0 is still running.
    EXPECT_EQ(store->desiredVolume(QStringLiteral("a")), 0.0);
    // Settling the first step also starts the queued one within this call, which is why waits[1]
    // exists further down without an event loop turning.
    step.waits[0].resolve(State::applied);
    // The first ran before the newer wish and answers what its step said; the second then finds
    // its value current and runs.
    ASSERT_TRUE(first.isReady());
    EXPECT_EQ(vantrel::test::awaitResult(std::move(first)).state, State::applied);
    ASSERT_EQ(step.values, (QList<double>{1.0, 0.0}));
    step.waits[1].resolve(State::applied);
    const auto result = settled(second);
    EXPECT_EQ(result.state, State::applied);
    EXPECT_FALSE(result.message);
}

TEST(VoiceParticipantAudioPreferenceStore, ANewRoomLeavesQueuedApplicationsPendingWithoutTouchingATrack)
{
    const auto store = std::make_shared<VoiceParticipantAudioPreferenceStore>();
    ScriptedStep step;
    step.hold = true;
    auto running = store->setVolume(step.volume(), true, QStringLiteral("a"), 0.5);
    // Another participant's mute, which does not stand in the queue for "a". Its step would record
    // 1, so it cannot disturb the count of 0.6 below.
    auto queued = store->setMuted(step.mute(), true, QStringLiteral("b"));
    (void)queued;
    auto waiting = store->setVolume(step.volume(), true, QStringLiteral("a"), 0.6);
    // The order matters: 0.5 has to be running and 0.6 queued before the epoch changes, and the
    // running step must settle only afterwards. Otherwise 0.6 would simply run as the current
    // value.
    store->startRoomApplications();
    step.waits[0].resolve(State::applied);
    EXPECT_EQ(vantrel::test::awaitResult(std::move(running)).state, State::applied) << "it had begun in the old room";
    const auto stale = settled(waiting);
    EXPECT_EQ(stale.state, State::pending);
    EXPECT_EQ(stale.message, QStringLiteral("对方尚未发送语音。"));
    EXPECT_EQ(step.values.count(0.6), 0) << "an old epoch's application never runs";
    EXPECT_EQ(store->desiredVolume(QStringLiteral("a")), 0.6) << "wishes outlive the room";
}

TEST(VoiceParticipantAudioPreferenceStore, OnlyReapplicationsAreReportedAndFailuresAndUnsupportedSayWhy)
{
    const auto store = std::make_shared<VoiceParticipantAudioPreferenceStore>();
    QList<VoiceParticipantAudioApplyResult> reported;
    // The callback appends through a reference, so the list is declared before the link and
    // outlives it.
    const auto link = store->onUpdate([&](const VoiceParticipantAudioApplyResult &r) { reported.append(r); });
    ScriptedStep step;
    auto set = store->setMuted(step.mute(), true, QStringLiteral("a"));
    EXPECT_EQ(settled(set).state, State::applied);
    EXPECT_TRUE(reported.isEmpty()) << "a set call answers its caller only";
    // Unsupported though it is, 0.3 stays behind as a wish; the reapplication below therefore has
    // a volume to report as well as a mute.
    auto unsupported = store->setVolume(step.volume(), false, QStringLiteral("a"), 0.3);
    EXPECT_EQ(settled(unsupported).message, QStringLiteral("当前平台暂不支持单独音量。"));

    VoiceParticipantAudioPreferenceStore::MuteStep failing = [](bool) -> QCoro::Task<State> {
        throw std::runtime_error("publication gone");
        // Never reached, but a co_return in the body makes the lambda a coroutine, so the
        // exception ends up in the task instead of leaving the call itself.
        co_return State::applied;
    };
    // The mute is reapplied first and its failure does not stop the volume, which the false flag
    // turns into an unsupported report.
    auto again = store->reapplyParticipant(failing, step.volume(), QStringLiteral("a"), false);
    ASSERT_TRUE(again.isReady());
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported[0].state, State::failed);
    EXPECT_EQ(reported[0].message, QStringLiteral("本地静音未能应用，请重试。"));
    EXPECT_EQ(reported[1].state, State::unsupported);

    store->forget(QStringLiteral("a"));
    auto nothing = store->reapplyParticipant(step.mute(), step.volume(), QStringLiteral("a"), true);
    EXPECT_EQ(reported.size(), 2) << "a forgotten participant has nothing to reapply";
}

TEST(VoiceParticipantAudioPreferenceStore, BeyondTheLimitTheEarliestInactiveWishesGoButNeverAnActiveOne)
{
    const auto store = std::make_shared<VoiceParticipantAudioPreferenceStore>();
    ScriptedStep step;
    store->retainActiveParticipants({QStringLiteral("p0")});
    // The bound is inclusive, so with a limit of 128 this sets p0 to p129, just one inactive wish
    // too many.
    for (int i = 0; i <= VoiceParticipantAudioPreferenceStore::inactiveLimit + 1; ++i) {
        auto set = store->setVolume(step.volume(), true, QStringLiteral("p%1").arg(i), 0.5);
        (void)settled(set);
    }
    // 130 wishes, p0 active: 129 inactive, so the earliest inactive one (p1) goes.
    const QStringList kept = store->identities();
    // What stays is p0 plus inactiveLimit others: 1 + 128 = 129.
    EXPECT_EQ(kept.size(), VoiceParticipantAudioPreferenceStore::inactiveLimit + 1);
    EXPECT_TRUE(kept.contains(QStringLiteral("p0")));
    EXPECT_FALSE(kept.contains(QStringLiteral("p1")));
    EXPECT_TRUE(kept.contains(QStringLiteral("p2")));
}

} // namespace
