// Races of a share attempt in virtual time against the local service: each row holds one step of
// an attempt while something else happens, then lets it go on, and checks that the step re-checked
// what it had captured (stop during the bind, a route revoked while the publisher delivers the key,
// a receiver of an older route, a key rotation while the viewer opens its receiver, sign-out
// during a renewal).

#include "screen_runtime_service_fixture.h"

#include <deque>

namespace {

using namespace std::chrono_literals;
using namespace screen_test;
using nlohmann::json;

// Adds viewers to the service fixture. Each has its own scripted peers, so a test can hold or
// inspect one viewer's receiver without touching the publisher's peers or another viewer's.
class ScreenShareRuntimeRaceTest : public ScreenRuntimeServiceTest {
protected:
    // The runtime is given the address of the peers, so it is declared last: members are destroyed
    // in reverse order, and this reference to it goes before the peers do.
    struct Viewer {
        Told told;
        ScriptedPeers peers;
        ScreenViewerGrant grant;
        std::shared_ptr<ScreenShareRuntime> runtime;
    };
    // The SDP texts are copied before the runtime starts, because its receiver may be opened as
    // soon as it watches. The returned reference stays valid when more viewers are added.
    Viewer &startViewer(const ScreenPublisherGrant &share, int n)
    {
        Viewer &viewer = viewers.emplace_back();
        viewer.peers.answerSdp = peers.answerSdp;
        viewer.peers.offerSdp = peers.offerSdp;
        viewer.grant = watchGrant(share, n);
        viewer.runtime = watching(viewer.told, viewer.grant, n, &viewer.peers);
        return viewer;
    }
    // The "screen.signal" messages the service received of that kind and route epoch.
    std::size_t signalsOf(const std::string &kind, std::int64_t routeEpoch)
    {
        std::size_t count = 0;
        for (const auto &entry : service().requests()) {
            // The outer kind tells how the request arrived, the one in the first argument which
            // signal it carries. The arguments are checked for being empty before the first is
            // read.
            if (entry["kind"] == "socket.event" && entry["event"] == "screen.signal" && !entry["args"].empty()
                && entry["args"][0]["kind"] == kind && entry["args"][0]["routeEpoch"] == routeEpoch) {
                ++count;
            }
        }
        return count;
    }

    // A deque does not move its elements when it grows at the end, which keeps the addresses given
    // to the runtimes valid.
    std::deque<Viewer> viewers;
};

// The bind's answer arrives after the stop. The resumed publish must then end quietly, without
// binding, renewing or reporting anything.
TEST_F(ScreenShareRuntimeRaceTest, StopDuringTheBindLeavesNothingBehind)
{
    Told told;
    const auto grant = startShare();
    auto source = std::make_shared<PaintedCapture>();
    // Set before publishing starts, or the answer could come through before the stop.
    gate->hold = true;
    const auto publisher = runtime(told, vantrel::test::LocalService::sampleToken, api);
    // Kept as a future rather than awaited, since it can't finish while the gate holds.
    auto publishing = async::SharedFuture<void>::fromTask(publisher->publish(grant, source, config));
    ASSERT_TRUE(pumpUntil([&] { return !gate->held.empty(); }));
    // Counted before the stop, so the later comparison covers updates from the stop itself as well
    // as from the late answer.
    const auto updates = told.updates.size();
    await(publisher->stop());
    gate->release();
    ASSERT_TRUE(pumpUntil([&] { return publishing.isReady(); }));
    EXPECT_FALSE(publishing.hasFailed());
    // Virtual time runs on so that a timer left behind by the attempt would fire and show up in
    // the counts below.
    advance(30s, 1s);
    EXPECT_FALSE(publisher->isBound());
    EXPECT_EQ(told.updates.size(), updates);
    EXPECT_EQ(received("screen.renew"), 0U);
    EXPECT_EQ(received("screen.source-ready"), 0U);
    // Both the stop and the resumed publish could let go of the capture; it must be disposed of
    // exactly once.
    EXPECT_EQ(source->disposals, 1);
    EXPECT_FALSE(publisher->holdsMediaKey());
}

TEST_F(ScreenShareRuntimeRaceTest, ARouteRevokedWhileThePublisherDeliversTheKeyNegotiatesOnlyTheNewRoute)
{
    Told publisherTold;
    const auto grant = startShare();
    const auto publisher = published(publisherTold, grant);
    // Changed only after the publisher is bound, so that its bind passes and the gate catches the
    // envelope instead.
    gate->event = QStringLiteral("screen.key-envelope");
    gate->hold = true;
    Viewer &viewer = startViewer(grant, 0);
    const QString watch = viewer.grant.viewerSession.id;
    // The admission of route 1 waits for its envelope's acknowledgement while the route goes.
    ASSERT_TRUE(pumpUntil([&] { return !gate->held.empty(); }));
    // Revoking and assigning again moves the route epoch from 1 to 2 while the admission of route
    // 1 is still suspended.
    control("revoke-route", {{"watchSessionId", watch.toStdString()}});
    control("assign-route", {{"watchSessionId", watch.toStdString()}});
    // Gives both route changes time to reach the publisher before the gate opens. Otherwise the
    // old admission could resume while its route still looked current.
    pumpFor(100);
    gate->release();
    ASSERT_TRUE(pumpUntil([&] { return signalsOf("offer", 2) == 1 && viewer.peers.last(false); }));
    advance(400ms);
    EXPECT_EQ(signalsOf("offer", 1), 0U) << "the revoked route was negotiated";
    // Only the new route may have an open publisher peer; a second one would be left over from the
    // revoked route.
    EXPECT_EQ(peers.open(true).size(), 1U);
    EXPECT_EQ(publisher->assignment(watch)->routeEpoch, 2);
    // A frame is painted before each step because the viewer becomes ready on frames shown, not on
    // time alone. The 20 steps of 200 ms bound the wait to 4 virtual seconds.
    for (int tick = 0; tick < 20 && !viewer.runtime->isMediaReady(); ++tick) {
        viewer.peers.last(false)->paint(Qt::blue);
        advance(200ms);
    }
    EXPECT_TRUE(viewer.runtime->isMediaReady());
    EXPECT_EQ(viewer.runtime->routeEpoch(), 2);
    EXPECT_TRUE(viewer.told.errors().empty());
    EXPECT_TRUE(publisherTold.errors().empty());
}

TEST_F(ScreenShareRuntimeRaceTest, AReceiverOfAnOlderRouteSaysNothingUnderTheNewOne)
{
    Told publisherTold;
    const auto grant = startShare();
    const auto publisher = published(publisherTold, grant);
    Viewer &viewer = viewers.emplace_back();
    viewer.peers.answerSdp = peers.answerSdp;
    viewer.peers.offerSdp = peers.offerSdp;
    viewer.grant = watchGrant(grant, 0);
    viewer.runtime = watching(viewer.told, viewer.grant, 0, &viewer.peers);
    const QString watch = viewer.grant.viewerSession.id;
    // The first route must be fully answered before it is replaced, so that it has a receiver to
    // outlive it.
    ASSERT_TRUE(pumpUntil([&] { return signalsOf("answer", 1) == 1; }));
    // Held here because the peers' latest receiver will be another one once the second route is
    // answered.
    const auto first = viewer.peers.last(false);
    control("assign-route", {{"watchSessionId", watch.toStdString()}});
    ASSERT_TRUE(pumpUntil([&] { return signalsOf("answer", 2) == 1; }));
    // The first route's receiver, closed by now, still sends what its engine made.
    EXPECT_TRUE(first->isClosed());
    const auto iceBefore = received("screen.signal");
    Json late{{"candidates", Json::array({Json{{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}}})}};
    // The send function was given to the receiver for route 1. Awaiting it also shows that a late
    // signal is dropped without an exception.
    auto sending = first->request().sendSignal(QStringLiteral("ice"), late);
    await(std::move(sending));
    pumpFor(100);
    // Signals of every kind and epoch are counted, so one sent on under the new route's epoch
    // would be noticed too.
    EXPECT_EQ(received("screen.signal"), iceBefore);
    EXPECT_TRUE(viewer.told.errors().empty());
}

// The viewer's receiver is opening with the first key when the second arrives. It must finish
// opening and then take the new key, without a second receiver.
TEST_F(ScreenShareRuntimeRaceTest, AKeyRotationWhileTheViewerOpensItsReceiverEndsOnTheNewKey)
{
    Told publisherTold;
    const auto grant = startShare(2);
    const auto publisher = published(publisherTold, grant);
    Viewer &leaving = startViewer(grant, 0);
    ASSERT_TRUE(pumpUntil([&] { return leaving.runtime->holdsMediaKey(); }));

    Viewer &staying = viewers.emplace_back();
    staying.peers.answerSdp = peers.answerSdp;
    staying.peers.offerSdp = peers.offerSdp;
    // Set before watching starts, or the receiver could open at once.
    staying.peers.holdOpen.emplace();
    // A copy is kept because the peers empty their own field when they take the hold, which is
    // what the wait below looks for.
    auto opening = *staying.peers.holdOpen;
    staying.grant = watchGrant(grant, 1);
    staying.runtime = watching(staying.told, staying.grant, 1, &staying.peers);
    // The first envelope is unwrapped and its receiver is opening when the other viewer leaves.
    ASSERT_TRUE(pumpUntil([&] { return !staying.peers.holdOpen; }));
    // Holding on to the old key lets the test see that its bytes are wiped at the rotation, even
    // while someone still refers to it.
    const auto firstKey = publisher->mediaKey();
    await(leaving.runtime->stop());
    // Stopping the runtime ends only the viewer's side; the publisher's epoch is awaited after the
    // service has been told of the departure.
    await(thirdApi->leave(thirdApi->operation(), grant.share.id, leaving.grant.viewerSession.id, viewerBinding(0)));
    ASSERT_TRUE(pumpUntil([&] { return publisher->keyEpoch() == 2; }));
    // Lets the envelope of the second key reach the viewer while its receiver is still held.
    pumpFor(100);
    opening.resolve();
    ASSERT_TRUE(pumpUntil([&] { return staying.runtime->keyEpoch() == 2 && !staying.peers.all.empty(); }));
    advance(400ms);

    const auto receiver = staying.peers.all.back();
    // Read after the rotation, so this is the second key, as the hex of its 32 bytes.
    const QString current = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(publisher->mediaKey()->bytes().data()), 32).toHex());
    EXPECT_TRUE(firstKey->isZero());
    EXPECT_EQ(staying.peers.all.size(), 1U);
    // One rekey on the only receiver shows that the key was changed in place.
    EXPECT_EQ(receiver->rekeys, 1);
    EXPECT_EQ(receiver->keyHex(), current);
    EXPECT_EQ(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(staying.runtime->mediaKey()->bytes().data()), 32).toHex()),
              current);
    const auto codes = [](const Told &told) {
        const std::vector<QString> errors = told.errors();
        return QStringList(errors.begin(), errors.end()).join(u',').toStdString();
    };
    EXPECT_TRUE(staying.told.errors().empty()) << codes(staying.told);
    EXPECT_TRUE(publisherTold.errors().empty()) << codes(publisherTold);
}

TEST_F(ScreenShareRuntimeRaceTest, SignOutDuringARenewalDropsItsAcknowledgement)
{
    Told told;
    const auto grant = startShare();
    const auto publisher = published(told, grant);
    gate->event = QStringLiteral("screen.renew");
    gate->hold = true;
    // Moves the clock by exactly the renewal delay, which puts the renewal on the wire and into
    // the gate.
    time->advance(async::Millis(config.renewAfterMs));
    ASSERT_TRUE(pumpUntil([&] { return !gate->held.empty(); }));
    const auto updates = told.updates.size();
    // A late answer taken for a live attempt could start a recovery, which would show as another
    // bind.
    const auto binds = received("screen.bind");
    // Signing out stops the attempt while its renewal is on the wire.
    await(publisher->stop());
    gate->release();
    pumpFor(200);
    // Leaves a minute for a further renewal or retry; the count must stay at the one sent before
    // the stop.
    advance(60s, 1s);
    EXPECT_EQ(told.updates.size(), updates);
    EXPECT_TRUE(told.errors().empty());
    EXPECT_EQ(received("screen.bind"), binds);
    EXPECT_EQ(received("screen.renew"), 1U);
    EXPECT_FALSE(publisher->isRecovering());
}

} // namespace
