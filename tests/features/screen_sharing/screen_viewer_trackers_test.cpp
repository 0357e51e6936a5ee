// The viewer's readiness proof, initial-route deadline and frame recovery, fed times by hand.

#include "features/screen_sharing/domain/screen_frame_readiness.h"
#include "features/screen_sharing/domain/screen_frame_recovery.h"
#include "features/screen_sharing/domain/screen_initial_route_deadline.h"
#include "support/async_wait.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vantrel::test::awaitResult;
using vantrel::test::parseJsonText;

// After the three ids come route epoch 3, key epoch 2 and revision 7. The last two arguments are
// compared as objects, not by the numbers they hold.
ScreenFrameReadinessProof proof(const std::shared_ptr<int> &owner, const std::shared_ptr<int> &stream)
{
    return ScreenFrameReadinessProof{"shr_1", "ws_1", "dev_v", 3, 2, 7, owner, stream};
}

TEST(ScreenFrameReadinessProofTest, MatchesTheSameReceiverAndStreamOnly)
{
    auto owner = std::make_shared<int>(1);
    auto stream = std::make_shared<int>(2);
    // It holds the same 2 as `stream` but is another object, so a comparison by value would
    // wrongly match the two proofs.
    auto otherStream = std::make_shared<int>(2);
    const ScreenFrameReadinessProof held = proof(owner, stream);
    EXPECT_TRUE(held.matches(proof(owner, stream)));
    EXPECT_FALSE(held.matches(proof(owner, otherStream)));
    // No current proof counts as a mismatch, so a caller can pass its optional without checking it
    // first.
    EXPECT_FALSE(held.matches(std::nullopt));
    auto revised = proof(owner, stream);
    revised.revision = 8;
    EXPECT_FALSE(held.matches(revised));
    // These four keys are exactly the ones the signal send queue demands of a media-ready context;
    // a device id added here would get the report refused.
    EXPECT_EQ(dumpJson(held.localContext()), R"({"shareId":"shr_1","watchSessionId":"ws_1","routeEpoch":3,"keyEpoch":2})");
}

TEST(ScreenFrameReadinessProofTest, AcceptsOnlyTheConnectedSessionOfItsEpochs)
{
    auto owner = std::make_shared<int>(1);
    // One pointer serves as owner and stream because an acknowledgement is JSON and can be
    // compared with the ids and epochs alone.
    const ScreenFrameReadinessProof held = proof(owner, owner);
    const char *connected = R"({"viewerSession": {"id": "ws_1", "shareId": "shr_1", "deviceId": "dev_v",
                              "status": "CONNECTED", "routeEpoch": 3, "keyEpoch": 2}})";
    EXPECT_TRUE(held.acceptsAck(parseJsonText(connected)));
    // Each variant starts from the accepted answer and changes one field, so a rejection can be
    // traced to that field.
    Json recovering = parseJsonText(connected);
    recovering["viewerSession"]["status"] = "RECOVERING";
    EXPECT_FALSE(held.acceptsAck(recovering));
    Json textEpoch = parseJsonText(connected);
    // The text "3" is not converted to the number 3; an epoch of the wrong type is a mismatch.
    textEpoch["viewerSession"]["routeEpoch"] = "3";
    EXPECT_FALSE(held.acceptsAck(textEpoch));
    Json otherDevice = parseJsonText(connected);
    otherDevice["viewerSession"]["deviceId"] = "dev_x";
    EXPECT_FALSE(held.acceptsAck(otherDevice));
    // A session that is not an object, or is missing, gives false and not an exception.
    EXPECT_FALSE(held.acceptsAck(parseJsonText(R"({"viewerSession": "ws_1"})")));
    EXPECT_FALSE(held.acceptsAck(parseJsonText("{}")));
}

TEST(ScreenFrameReadinessProofTest, DropsAProgressReadDuringWhichTheRendererChanged)
{
    auto owner = std::make_shared<int>(1);
    auto stream = std::make_shared<int>(2);
    std::optional<ScreenFrameReadinessProof> current = proof(owner, stream);
    const ScreenVideoProgress sample{120, 90'000, true};
    // Replacing the proof inside the read imitates a renderer change while the read is under way.
    // The proof matches beforehand, so the mismatch can only be noticed by checking again
    // afterwards. The coroutine uses the lambda's captures, so the lambda is kept in a named
    // variable that outlives the task.
    const auto readAndSwap = [&]() -> QCoro::Task<ScreenVideoProgress> {
        current = proof(owner, std::make_shared<int>(3));
        co_return sample;
    };
    const auto readOnly = [&]() -> QCoro::Task<ScreenVideoProgress> { co_return sample; };
    const auto currentProof = [&] { return current; };
    // This has to run before the swapping read, which leaves `current` changed for good.
    EXPECT_EQ(awaitResult(readScopedScreenVideoProgress(proof(owner, stream), currentProof, readOnly)), sample);
    EXPECT_EQ(awaitResult(readScopedScreenVideoProgress(proof(owner, stream), currentProof, readAndSwap)),
              ScreenVideoProgress::zero());
}

TEST(ScreenInitialRouteDeadlineTest, ProbesTheFirstDirectRouteOnce)
{
    ScreenInitialRouteDeadline tracker;
    tracker.begin(0s);
    // A second begin does not move the deadline: it stays at 0 + 10 s, not 4 + 10 s.
    tracker.begin(4s);
    EXPECT_EQ(tracker.deadline(), ScreenTrackerTime(10s));
    tracker.assignment("ws_1", 1, true);
    tracker.assignment("ws_1", 1, true);
    EXPECT_TRUE(tracker.owns("ws_1", 1));

    tracker.offerAccepted(2s, "ws_1", 1);
    EXPECT_EQ(tracker.probeAt(), ScreenTrackerTime(5s));
    // The probe is set 3 s after the first accepted offer, 2 + 3 = 5 s. A repeated offer at 3 s
    // does not push it to 6 s.
    tracker.offerAccepted(3s, "ws_1", 1);
    EXPECT_EQ(tracker.probeAt(), ScreenTrackerTime(5s));

    EXPECT_FALSE(tracker.due(4s, "ws_1", 1));
    EXPECT_TRUE(tracker.due(5s, "ws_1", 1));
    // The probe is due from 5 s up to but not including the 10 s deadline.
    EXPECT_FALSE(tracker.due(10s, "ws_1", 1));
    // An attempt for another session fails without using up the probe, which the right session can
    // still take on the next line.
    EXPECT_FALSE(tracker.takeProbe(5s, "ws_2", 1));
    EXPECT_TRUE(tracker.takeProbe(6s, "ws_1", 1));
    EXPECT_FALSE(tracker.takeProbe(6s, "ws_1", 1));
    EXPECT_TRUE(tracker.takeFailure("ws_1", 1));
    // The failure can be taken once, like the probe, so one route does not report it twice.
    EXPECT_FALSE(tracker.takeFailure("ws_1", 1));
}

TEST(ScreenInitialRouteDeadlineTest, ProbesNoLaterThanTheDeadline)
{
    ScreenInitialRouteDeadline late;
    late.begin(0s);
    late.assignment("ws_1", 1, true);
    late.offerAccepted(9s, "ws_1", 1);
    // 9 + 3 = 12 s would lie past the deadline, so the time is cut to 10 s. As the deadline itself
    // is outside the window, this route ends up with no probe at all.
    EXPECT_EQ(late.probeAt(), ScreenTrackerTime(10s));
    EXPECT_FALSE(late.due(10s, "ws_1", 1));

    ScreenInitialRouteDeadline local;
    local.begin(0s);
    local.assignment("ws_1", 1, true);
    // A connection that is not confirmed by the remote side leaves the probe in force: 1 + 3 = 4 s
    // is due as usual. The later call with true cancels it.
    local.connected("ws_1", 1, false);
    EXPECT_FALSE(local.remoteConnected());
    local.offerAccepted(1s, "ws_1", 1);
    EXPECT_TRUE(local.due(4s, "ws_1", 1));
    local.connected("ws_1", 1, true);
    EXPECT_FALSE(local.due(4s, "ws_1", 1));
    EXPECT_FALSE(local.probeAt());
}

TEST(ScreenInitialRouteDeadlineTest, ANewerOrIndirectRouteSupersedesForGood)
{
    ScreenInitialRouteDeadline tracker;
    tracker.begin(0s);
    tracker.assignment("ws_1", 1, true);
    tracker.offerAccepted(1s, "ws_1", 1);
    tracker.assignment("ws_1", 2, true);
    EXPECT_TRUE(tracker.superseded());
    EXPECT_FALSE(tracker.owns("ws_1", 1));
    // The newer route does not inherit the first one's place: after the change neither epoch is
    // owned, and neither probe nor failure can be taken.
    EXPECT_FALSE(tracker.owns("ws_1", 2));
    EXPECT_FALSE(tracker.probeAt());
    EXPECT_FALSE(tracker.takeFailure("ws_1", 2));

    ScreenInitialRouteDeadline assisted;
    // The first route is not direct, so the direct one that follows comes too late to be the
    // initial route.
    assisted.assignment("ws_1", 1, false);
    assisted.assignment("ws_1", 2, true);
    EXPECT_FALSE(assisted.owns("ws_1", 2));
}

// The flag marks the counters as really measured. ScreenVideoProgress::zero() lacks it, so a
// sample without data is not mistaken for a count of zero.
constexpr ScreenVideoProgress measured(std::int64_t frames, std::int64_t bytes)
{
    return ScreenVideoProgress{frames, bytes, true};
}

TEST(ScreenFrameRecoveryTest, CountsAdvancesInTheFinalStretch)
{
    ScreenFrameRecovery recovery;
    // Without a deadline of its own the recovery gets 10 s from its start.
    recovery.begin(2, std::nullopt, 0s);
    EXPECT_EQ(recovery.deadline(), ScreenTrackerTime(10s));
    recovery.observe(2, ScreenVideoProgress::zero(), 1s); // unmeasured: no baseline
    EXPECT_FALSE(recovery.hasBaseline());
    recovery.observe(2, measured(10, 1000), 1s);
    EXPECT_TRUE(recovery.hasBaseline());
    recovery.observe(2, measured(12, 1500), 7s); // 3 s before the deadline
    EXPECT_TRUE(recovery.advanced());
    // The advance at 7 s sets advanced() but is too early to be listed; the one at 8.5 s is
    // listed.
    EXPECT_TRUE(recovery.advanceTimes().isEmpty());
    recovery.observe(2, measured(14, 2500), 8500ms);
    recovery.observe(2, measured(14, 2600), 9s); // bytes without frames
    // One listed advance with bytes still arriving after it (2500 to 2600) is not enough. With a
    // second at 9.5 s the verdict below is positive although 200 more bytes have arrived since.
    EXPECT_FALSE(recovery.nativeRecoveredAtDeadline(measured(14, 2600)));
    recovery.observe(2, measured(16, 2700), 9500ms);
    EXPECT_EQ(recovery.advanceTimes(), (QList<ScreenTrackerTime>{8500ms, 9500ms}));
    EXPECT_TRUE(recovery.nativeRecoveredAtDeadline(measured(16, 2900)));
}

TEST(ScreenFrameRecoveryTest, DecidesByBytesAfterTheLastAdvance)
{
    ScreenFrameRecovery recovery;
    recovery.begin(1, ScreenTrackerTime(10s), 0s);
    recovery.baseline(1, measured(10, 1000));
    recovery.observe(1, measured(20, 4000), 5s);
    // The advance at 5 s is too early to be listed, so the bytes decide. None since the advance
    // means the picture has caught up; 100 more mean that data arrives without new frames.
    EXPECT_TRUE(recovery.nativeRecoveredAtDeadline(measured(20, 4000)));
    EXPECT_FALSE(recovery.nativeRecoveredAtDeadline(measured(20, 4100)));

    // A counter that goes back starts the evidence again without ending the recovery.
    recovery.observe(1, measured(3, 200), 6s);
    EXPECT_TRUE(recovery.running());
    EXPECT_FALSE(recovery.advanced());
    // The byte count equals the last sample here too, but after the restart there is no advance to
    // build on, so the verdict is negative.
    EXPECT_FALSE(recovery.nativeRecoveredAtDeadline(measured(3, 200)));

    // Another key epoch's samples are not evidence.
    recovery.observe(2, measured(50, 9000), 7s);
    EXPECT_FALSE(recovery.advanced());
}

TEST(ScreenFrameRecoveryTest, ARepeatedBeginKeepsItsEvidence)
{
    ScreenFrameRecovery recovery;
    recovery.begin(3, std::nullopt, 0s);
    recovery.baseline(3, measured(10, 1000));
    recovery.observe(3, measured(11, 1100), 2s);
    // A begin for the lower key epoch 2 is ignored completely: epoch, evidence and the 10 s
    // deadline stay, and its 30 s are not taken over.
    recovery.begin(2, ScreenTrackerTime(30s), 3s);
    EXPECT_EQ(recovery.epoch(), 3);
    EXPECT_TRUE(recovery.advanced());
    EXPECT_EQ(recovery.deadline(), ScreenTrackerTime(10s));
    // A higher key epoch starts afresh, because progress measured under epoch 3 proves nothing
    // about epoch 4.
    recovery.begin(4, std::nullopt, 3s);
    EXPECT_EQ(recovery.epoch(), 4);
    EXPECT_FALSE(recovery.hasBaseline());
    recovery.clear();
    EXPECT_FALSE(recovery.running());
    EXPECT_EQ(recovery.epoch(), 0);
}

} // namespace
