// A publisher and its viewers against the local service, in virtual time with scripted media:
// four viewers admitted and a fifth refused alone, every viewer's key envelope and readiness
// proof, the key epoch moving on once when a viewer leaves, a bad answer or ICE failing only its
// viewer's route, and a viewer's stall and decryption recovery within its 10 s window.

#include "screen_runtime_service_fixture.h"

#include "features/screen_sharing/domain/screen_peer_input_exception.h"
#include "platform/webrtc/video_renderer.h"

#include <QImage>

#include <deque>

namespace {

using namespace std::chrono_literals;
using namespace screen_test;
using nlohmann::json;

const QColor kShown(30, 160, 90);

struct ViewerSlot {
    Told told;
    ScriptedPeers peers;
    ScreenViewerGrant grant;
    std::shared_ptr<ScreenShareRuntime> runtime;

    [[nodiscard]] std::shared_ptr<ScriptedPeer> receiver() const { return peers.last(false); }
};

class ScreenShareRuntimeViewersTest : public ScreenRuntimeServiceTest {
protected:
    // A live share with `count` watching viewers, each holding the key and its receiver.
    void goLive(int count)
    {
        grant = startShare(count);
        publisher = published(publisherTold, grant);
        for (int n = 0; n < count; ++n) {
            addViewer(n);
        }
    }
    ViewerSlot &addViewer(int n)
    {
        ViewerSlot &slot = viewers.emplace_back();
        slot.peers.answerSdp = peers.answerSdp;
        slot.peers.offerSdp = peers.offerSdp;
        slot.grant = watchGrant(grant, n);
        slot.runtime = watching(slot.told, slot.grant, n, &slot.peers);
        EXPECT_TRUE(pumpUntil([&] { return slot.receiver() && slot.runtime->holdsMediaKey() && slot.runtime->renderer()->source(); }))
            << "viewer " << n << " was not served";
        return slot;
    }
    // Paints frames on the viewer's receiver, 200 ms apart, until its proof is accepted.
    bool proveFrames(ViewerSlot &slot, QColor colour = kShown)
    {
        for (int tick = 0; tick < 40 && !slot.runtime->isMediaReady(); ++tick) {
            slot.receiver()->paint(colour);
            advance(200ms);
        }
        return slot.runtime->isMediaReady();
    }
    // Keeps every receiver painting for `total` of virtual time.
    void playFor(std::chrono::milliseconds total)
    {
        for (auto passed = 0ms; passed < total; passed += 200ms) {
            for (auto &slot : viewers) {
                if (slot.receiver() && !slot.runtime->isStopped()) {
                    slot.receiver()->paint(kShown);
                }
            }
            advance(200ms);
        }
    }
    static QColor shownColour(const ScreenShareRuntime &viewer)
    {
        const QImage &frame = viewer.renderer()->currentFrame();
        return frame.isNull() ? QColor() : frame.pixelColor(frame.width() / 2, frame.height() / 2);
    }
    json viewerState(const QString &watchSessionId)
    {
        const json share = shareState(grant.share.id);
        for (const auto &viewer : share["viewers"]) {
            if (viewer["id"] == watchSessionId.toStdString()) {
                return viewer;
            }
        }
        return json();
    }
    // A signal as the service relays it from the viewer to the publisher.
    void floodToPublisher(const ViewerSlot &slot, const std::string &kind, const json &payload)
    {
        const auto route = publisher->assignment(slot.grant.viewerSession.id);
        ASSERT_TRUE(route);
        const json signal{{"protocolVersion", 1},
                          {"kind", kind},
                          {"shareId", grant.share.id.toStdString()},
                          {"watchSessionId", slot.grant.viewerSession.id.toStdString()},
                          {"routeEpoch", route->routeEpoch},
                          {"senderDeviceId", route->viewerDeviceId.toStdString()},
                          {"keyEpoch", publisher->keyEpoch()},
                          {"publisherDeviceId", kPublisher.deviceId.toStdString()},
                          {"payload", payload}};
        control("flood", {{"event", "screen.signal"}, {"data", signal}, {"count", 1},
                          {"userId", vantrel::test::LocalService::sampleUserId}});
    }
    std::size_t publisherPeers() const { return peers.open(true).size(); }

    ScreenPublisherGrant grant;
    Told publisherTold;
    std::shared_ptr<ScreenShareRuntime> publisher;
    std::deque<ViewerSlot> viewers;
};

TEST_F(ScreenShareRuntimeViewersTest, FourViewersGetTheKeyAndProveTheirFramesWhileAFifthIsRefusedAlone)
{
    goLive(4);
    ASSERT_FALSE(HasFailure());
    const QString publisherKey = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(publisher->mediaKey()->bytes().data()), 32).toHex());
    for (auto &slot : viewers) {
        // The envelope carried the publisher's key; the receiver was opened with it.
        EXPECT_EQ(slot.receiver()->keyHex(), publisherKey);
        ASSERT_TRUE(proveFrames(slot));
        EXPECT_TRUE(slot.told.mediaReadyLast());
        EXPECT_EQ(shownColour(*slot.runtime), kShown);
        EXPECT_EQ(viewerState(slot.grant.viewerSession.id)["status"], "CONNECTED");
        // A forced reading goes through its throttle and names what the receiver decoded.
        const auto decodedBefore = slot.told.stages(ScreenDiagnosticStage::decoded);
        await(slot.runtime->refreshDiagnostic());
        EXPECT_GT(slot.told.stages(ScreenDiagnosticStage::decoded), decodedBefore);
        EXPECT_GT(slot.told.stages(ScreenDiagnosticStage::presented), 0U);
    }
    EXPECT_EQ(publisherPeers(), 4U);
    EXPECT_EQ(received("screen.key-envelope"), 4U);
    ASSERT_TRUE(publisherTold.updates.back().viewerCount);
    EXPECT_EQ(*publisherTold.updates.back().viewerCount, 4);

    // The service refuses a fifth watch session itself ...
    await(thirdApi->registerDevice(thirdApi->operation(), viewerBinding(4).deviceId, QStringLiteral("WINDOWS"), [] {
        ScreenDeviceCapabilities capabilities;
        capabilities.audioMode = QStringLiteral("NONE");
        capabilities.videoCodecs = {ScreenVideoCodec::vp8};
        return capabilities;
    }()));
    const auto refused = async::SharedFuture<ScreenViewerGrant>::fromTask(
        thirdApi->watch(thirdApi->operation(), grant.share.id, viewerBinding(4), QStringLiteral("key")));
    ASSERT_TRUE(pumpUntil([&] { return refused.isReady(); }));
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(refused)), "SCREEN_SHARE_VIEWER_LIMIT");
    // ... and the publisher refuses one that reaches it anyway, alone: the share goes on.
    const json fifth{{"shareId", grant.share.id.toStdString()}, {"watchSessionId", "ssw_fifth"},
                     {"deviceId", "dev-view-4"}, {"keyAgreementPublicKey", "key"}, {"keyEpoch", 1}, {"routeEpoch", 1}};
    control("flood", {{"event", "screen.viewer-requested"}, {"data", fifth}, {"count", 1},
                      {"userId", vantrel::test::LocalService::sampleUserId}});
    playFor(600ms);
    EXPECT_EQ(publisher->viewerSessions().size(), 4U);
    EXPECT_FALSE(publisher->viewerSessions().contains(QStringLiteral("ssw_fifth")));
    EXPECT_TRUE(publisherTold.errors().empty());
    for (const auto &slot : viewers) {
        EXPECT_TRUE(slot.told.errors().empty());
        EXPECT_TRUE(slot.told.mediaReadyLast());
    }
}

TEST_F(ScreenShareRuntimeViewersTest, AViewerLeavingMovesTheKeyEpochOnceAndTheOthersKeepShowingFrames)
{
    goLive(3);
    ASSERT_FALSE(HasFailure());
    for (auto &slot : viewers) {
        ASSERT_TRUE(proveFrames(slot));
    }
    const auto oldKey = publisher->mediaKey();
    const QString leaving = viewers.front().grant.viewerSession.id;
    const auto envelopesBefore = received("screen.key-envelope");

    await(viewers.front().runtime->stop());
    await(thirdApi->leave(thirdApi->operation(), grant.share.id, leaving, viewerBinding(0)));
    ASSERT_TRUE(pumpUntil([&] {
        return publisher->keyEpoch() == 2 && viewers[1].runtime->keyEpoch() == 2 && viewers[2].runtime->keyEpoch() == 2;
    }));
    // One new key, the old one zeroed; each remaining peer re-keyed once; the leaver's peer gone.
    EXPECT_NE(publisher->mediaKey(), oldKey);
    EXPECT_TRUE(oldKey->isZero());
    EXPECT_EQ(publisherPeers(), 2U);
    for (const auto &peer : peers.open(true)) {
        EXPECT_EQ(peer->rekeys, 1);
    }
    EXPECT_FALSE(publisher->viewerSessions().contains(leaving));
    const QString newKey = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(publisher->mediaKey()->bytes().data()), 32).toHex());
    for (std::size_t n = 1; n < viewers.size(); ++n) {
        EXPECT_EQ(viewers[n].receiver()->keyHex(), newKey);
        EXPECT_EQ(viewers[n].receiver()->rekeys, 1);
    }
    // Rotation sends each remaining viewer its envelope, and the admission that follows again.
    EXPECT_GE(received("screen.key-envelope"), envelopesBefore + 2);

    // The new key's frames keep coming: the recovery the key change opened ends at its deadline
    // with the viewers still showing the share.
    playFor(ScreenShareRuntime::recoveryWindow + 1s);
    for (std::size_t n = 1; n < viewers.size(); ++n) {
        EXPECT_TRUE(viewers[n].told.errors().empty());
        EXPECT_FALSE(viewers[n].runtime->frameRecoveryRunning());
        EXPECT_TRUE(viewers[n].told.mediaReadyLast());
        EXPECT_EQ(shownColour(*viewers[n].runtime), kShown);
    }
    EXPECT_EQ(publisher->keyEpoch(), 2);
    EXPECT_TRUE(publisherTold.errors().empty());
}

struct BadInput {
    const char *name;
    const char *kind;
    json payload;
};

// An answer padded with numbers as a viewer of another platform writes them: the service
// measures and relays 1e-7 in four bytes, which this client's own JSON writer would write back
// as 1e-07, 12,800 bytes more than came over the wire.
json paddedAnswer()
{
    json pad = json::array();
    for (int n = 0; n < 12800; ++n) {
        pad.push_back(1e-7);
    }
    return {{"sdp", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"}, {"pad", pad}};
}

TEST_F(ScreenShareRuntimeViewersTest, ABadAnswerOrIceFromOneViewerFailsOnlyItsRoute)
{
    const BadInput rows[] = {
        {"answer without a video section", "answer", json::parse(R"({"sdp": "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"})")},
        // Under the size bound as it came, over it once written again: still only this route.
        {"an answer padded to 64,400 bytes", "answer", paddedAnswer()},
        // Over the bound on the wire: it comes without its payload and fails its route alone.
        {"an answer of 70,000 bytes", "answer", {{"sdp", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n" + std::string(70000, 'a')}}},
        {"ICE of nine candidates", "ice", json::parse(R"({"candidates": [{"candidate": "candidate:1 1 udp 1 10.0.0.1 9 typ host"},
            {"candidate": "candidate:1 1 udp 1 10.0.0.1 9 typ host"}, {"candidate": "candidate:1 1 udp 1 10.0.0.1 9 typ host"},
            {"candidate": "candidate:1 1 udp 1 10.0.0.1 9 typ host"}, {"candidate": "candidate:1 1 udp 1 10.0.0.1 9 typ host"},
            {"candidate": "candidate:1 1 udp 1 10.0.0.1 9 typ host"}, {"candidate": "candidate:1 1 udp 1 10.0.0.1 9 typ host"},
            {"candidate": "candidate:1 1 udp 1 10.0.0.1 9 typ host"}, {"candidate": "candidate:1 1 udp 1 10.0.0.1 9 typ host"}]})")},
        {"an offer sent to the publisher", "offer", json::parse(R"({"sdp": "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n"})")},
    };
    goLive(2);
    ASSERT_FALSE(HasFailure());
    for (auto &slot : viewers) {
        ASSERT_TRUE(proveFrames(slot));
    }
    ViewerSlot &failing = viewers[0];
    ViewerSlot &other = viewers[1];
    const auto otherPeer = other.receiver();
    const auto otherRoute = publisher->assignment(other.grant.viewerSession.id)->routeEpoch;
    for (const BadInput &row : rows) {
        SCOPED_TRACE(row.name);
        const auto reportsBefore = received("screen.route-state");
        const auto routeBefore = publisher->assignment(failing.grant.viewerSession.id)->routeEpoch;
        const auto sourcesBefore = publisherTold.sources.size();
        floodToPublisher(failing, row.kind, row.payload);
        ASSERT_TRUE(pumpUntil([&] {
            return publisher->assignment(failing.grant.viewerSession.id)->routeEpoch > routeBefore
                && failing.runtime->routeEpoch() > routeBefore;
        }));
        // The failed route is reported once, as remote input; its viewer is served again on the
        // next route, its frames held over the handoff.
        EXPECT_EQ(received("screen.route-state"), reportsBefore + 1);
        ASSERT_GT(publisherTold.sources.size(), sourcesBefore);
        EXPECT_EQ(publisherTold.sources[sourcesBefore].stage, ScreenSourceStage::remoteSignal);
        EXPECT_EQ(publisherTold.sources[sourcesBefore].errorClass, "RemotePeerInput");
        ASSERT_TRUE(pumpUntil([&] { return failing.runtime->heldRenderer() && failing.receiver(); }));
        EXPECT_EQ(failing.runtime->heldRenderer()->currentFrame().pixelColor(8, 8), kShown);
        playFor(1s);
        EXPECT_TRUE(failing.told.mediaReadyLast());
        EXPECT_FALSE(failing.runtime->heldRenderer());
    }
    EXPECT_EQ(other.receiver(), otherPeer);
    EXPECT_EQ(publisher->assignment(other.grant.viewerSession.id)->routeEpoch, otherRoute);
    // The other viewer never stopped decoding the share.
    const quint64 presented = other.runtime->renderer()->presentedFrames();
    playFor(1s);
    EXPECT_GT(other.runtime->renderer()->presentedFrames(), presented);
    EXPECT_EQ(shownColour(*other.runtime), kShown);
    EXPECT_EQ(publisherPeers(), 2U);
    for (const Told *told : {&publisherTold, &failing.told, &other.told}) {
        EXPECT_TRUE(told->errors().empty());
    }
}

struct RecoveryCase {
    const char *name;
    bool decryption;     // a rejected frame, else bytes that stop decoding (a stall)
    bool framesComeBack; // fresh frames before the window closes
};

class ScreenShareRuntimeRecoveryTest : public ScreenShareRuntimeViewersTest,
                                       public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(ScreenShareRuntimeRecoveryTest, AViewerRecoversWithinItsWindowOrEndsWithATimeout)
{
    const RecoveryCase c = GetParam();
    goLive(1);
    ASSERT_FALSE(HasFailure());
    ViewerSlot &slot = viewers.front();
    ASSERT_TRUE(proveFrames(slot));
    const auto receiver = slot.receiver();
    if (c.decryption) {
        receiver->rejectFrame();
        advance(400ms);
    } else {
        // Bytes keep coming without a decoded frame over the 1 s polls of a playing viewer.
        for (int poll = 0; poll < 6 && !slot.runtime->awaitingFreshFrames(); ++poll) {
            receiver->receiveUndecoded();
            advance(1s);
        }
    }
    ASSERT_TRUE(slot.told.lastPhase());
    EXPECT_TRUE(slot.told.lastPhase()->recovering);
    ASSERT_TRUE(slot.runtime->recoveryDeadline());
    const auto windowEnds = *slot.runtime->recoveryDeadline();
    for (int tick = 0; time->wallNow() < windowEnds.addMSecs(400); ++tick) {
        if (c.framesComeBack) {
            receiver->paint(kShown);
        } else {
            receiver->receiveUndecoded();
        }
        advance(200ms);
        if (c.framesComeBack && !c.decryption && !slot.runtime->awaitingFreshFrames()) {
            break; // a stall ends with the first fresh frames
        }
    }
    if (c.framesComeBack) {
        EXPECT_TRUE(slot.told.errors().empty());
        EXPECT_TRUE(slot.told.mediaReadyLast());
        EXPECT_FALSE(slot.runtime->recoveryDeadline());
        if (!c.decryption) {
            EXPECT_LT(time->wallNow(), windowEnds) << "a stall ends as soon as frames come back";
        }
    } else {
        ASSERT_EQ(slot.told.errors(), std::vector<QString>{QStringLiteral("SCREEN_SHARE_CONNECTION_TIMEOUT")});
        ASSERT_FALSE(slot.told.sources.empty());
        EXPECT_EQ(slot.told.sources.back().stage, ScreenSourceStage::recoveryDeadline);
        EXPECT_EQ(slot.told.sources.back().errorClass, "Timeout");
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, ScreenShareRuntimeRecoveryTest,
                         ::testing::Values(RecoveryCase{"StallRecovered", false, true},
                                           RecoveryCase{"StallTimedOut", false, false},
                                           RecoveryCase{"DecryptionRecovered", true, true},
                                           RecoveryCase{"DecryptionTimedOut", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
