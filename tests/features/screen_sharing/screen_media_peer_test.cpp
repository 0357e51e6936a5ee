// Media peers of one screen-share edge on the real engine, joined by their signal callbacks: the
// offer, the answer and ICE that arrives before each side's remote description (held, then
// applied), frames encrypted with the share's key and salt and decoded with their colour, the
// read-outs, key changes, a failing sender cryptor, the order of closing, and remote input that
// breaks the rules.

#include "features/screen_sharing/domain/screen_peer_input_exception.h"
#include "features/screen_sharing/runtime/screen_media_rtp_stack.h"
#include "features/screen_sharing/runtime/screen_video_codec.h"
#include "media_fixture.h"
#include "platform/webrtc/media_error.h"
#include "screen_media_fixture.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "support/async_wait.h"
#include "support/json_text.h"

#include "base/async/qt_scheduler.h"

#include <gtest/gtest.h>

namespace {

using namespace screen_test;
using webrtc::test::SyntheticSource;
using webrtc::test::TrackProbe;
using vantrel::test::awaitResult;
using vantrel::test::parseJsonText;
using vantrel::test::waitUntil;

// The synthetic sources in these tests paint this one colour, so the first test can tell a
// correctly decoded picture from a black or scrambled one.
const QColor kPainted(200, 40, 40);

// Makes a real engine or returns null. It uses EXPECT because a fatal ASSERT cannot stand in a
// function that returns a value, so a test that needs the engine must stop itself with ASSERT_TRUE
// on the result.
std::shared_ptr<webrtc::MediaEngine> engine()
{
    std::shared_ptr<webrtc::MediaEngine> made = webrtc::test::makeEngine();
    EXPECT_TRUE(made);
    return made;
}

// Runs the task to its end and turns the outcome into text, so that tables of bad input can
// compare messages as strings. A task that succeeds gives "no failure", which makes an unexpected
// success show up as a plain mismatch. With a narrower Error, an exception of another type is not
// caught and reaches the test framework.
template <typename Error = std::exception>
std::string failureOf(QCoro::Task<void> task)
{
    try {
        awaitResult(std::move(task));
    } catch (const Error &error) {
        return error.what();
    }
    return "no failure";
}

// The remote video of the edge, once shown.
std::shared_ptr<webrtc::MediaStreamTrack> shownVideo(const Edge &edge)
{
    // Null until the stream callback has delivered a stream with a video track, so it can be
    // polled while the negotiation is still running.
    return edge.stream && !edge.stream->tracksOf(webrtc::MediaKind::video).isEmpty()
               ? edge.stream->tracksOf(webrtc::MediaKind::video).first()
               : nullptr;
}

// The codec is the test parameter: the same negotiation, encryption and read-outs must hold for
// both codecs.
class ScreenMediaEdge : public ::testing::TestWithParam<ScreenVideoCodec> {};

// Walks one edge by hand from offer to closing. Both sides get their remote candidates too early
// on purpose, and the count of pending candidates shows them being held and then released by the
// remote description.
TEST_P(ScreenMediaEdge, NegotiatesWithHeldIceAndShowsTheEncryptedScreen)
{
    const ScreenVideoCodec codec = GetParam();
    const auto real = engine();
    ASSERT_TRUE(real);
    const auto video = SyntheticSource::video(kPainted, 640, 360, 30);
    // H.264 shares carry the sound too, so that the stereo rules and the read-back run on the
    // engine's own descriptions.
    const auto tone = codec == ScreenVideoCodec::h264 ? SyntheticSource::tone() : nullptr;
    Edge edge({.publisherEngine = real,
               .codec = codec,
               .capture = std::make_shared<SyntheticCapture>(video->track(), tone ? tone->track() : nullptr)});
    edge.open();

    awaitResult(edge.publisher->offer());
    ASSERT_EQ(edge.toViewer->count(QStringLiteral("offer")), 1);
    // Candidates are gathered asynchronously after the offer, so the test has to wait until at
    // least one is in the mailbox before it can deliver it early.
    ASSERT_TRUE(waitUntil([&] { return edge.toViewer->count(QStringLiteral("ice")) > 0; }));
    // The publisher's candidates reach the viewer before its offer: they wait.
    edge.toViewer->deliver(QStringLiteral("ice"));
    ASSERT_TRUE(waitUntil([&] { return edge.viewer->pendingRemoteIce() > 0; }));
    edge.toViewer->deliver(QStringLiteral("offer"));
    // The viewer answers only if it accepted the offer, so a refusal would otherwise show as a
    // bare timeout; the first failure recorded on delivery is printed to give the cause.
    ASSERT_TRUE(waitUntil([&] {
        return edge.toPublisher->count(QStringLiteral("answer")) == 1 && edge.toPublisher->count(QStringLiteral("ice")) > 0;
    })) << (edge.toViewer->failures.empty() ? std::string("no failure") : edge.toViewer->failures.front());
    // The answer has gone out, so the offer is applied by now and the held candidates must have
    // left the queue with it.
    EXPECT_EQ(edge.viewer->pendingRemoteIce(), 0);
    edge.toPublisher->deliver(QStringLiteral("ice"));
    // The same situation on the other side: without the answer the publisher has no remote
    // description, and the viewer's candidates have to wait.
    ASSERT_TRUE(waitUntil([&] { return edge.publisher->pendingRemoteIce() > 0; }));
    edge.toPublisher->deliver(QStringLiteral("answer"));
    // The early-arrival part is over. Automatic delivery is switched on before the mailboxes are
    // emptied, so that candidates still being gathered do not get stuck behind the last manual
    // delivery.
    edge.toViewer->automatic = edge.toPublisher->automatic = true;
    edge.toViewer->deliverAll();
    edge.toPublisher->deliverAll();
    ASSERT_TRUE(edge.waitConnected());
    EXPECT_EQ(edge.publisher->pendingRemoteIce(), 0);

    ASSERT_TRUE(waitUntil([&] { return shownVideo(edge) != nullptr; }));
    TrackProbe probe(shownVideo(edge));
    // Frames alone would not prove correct decryption, so the colour must match too. It is
    // compared with near() because lossy video coding shifts the values slightly.
    ASSERT_TRUE(waitUntil([&] { return probe.frames > 5 && webrtc::test::near(probe.colour, kPainted); }, 15000))
        << probe.frames << " " << probe.colour.name().toStdString() << " rejected " << edge.rejectedFrames << " decoded "
        << awaitResult(edge.viewer->decodedFrameCount());
    // One stream is announced even in the H.264 case, where it carries both a video and an audio
    // track.
    EXPECT_EQ(edge.streams, 1);
    EXPECT_EQ(edge.rejectedFrames, 0);
    // Ownership belongs to the receiving peer: the publisher must not claim a stream that the
    // viewer shows, although both belong to the same edge.
    EXPECT_TRUE(edge.viewer->ownsLiveVideoStream(edge.stream));
    EXPECT_FALSE(edge.publisher->ownsLiveVideoStream(edge.stream));
    EXPECT_EQ(edge.stream->tracksOf(webrtc::MediaKind::audio).size(), tone ? 1 : 0);

    // The counters are cumulative, so progress is proved by a later reading that exceeds this one
    // in both frames and bytes. The measured flag tells a real reading from the zero value.
    const ScreenVideoProgress first = awaitResult(edge.viewer->videoProgress());
    ASSERT_TRUE(first.measured);
    ASSERT_TRUE(waitUntil([&] {
        const ScreenVideoProgress later = awaitResult(edge.viewer->videoProgress());
        return later.framesDecoded > first.framesDecoded && later.bytesReceived > first.bytesReceived;
    }));
    // The publisher receives no video, so its reading must equal zero(), even while the viewer's
    // counters grow.
    EXPECT_EQ(awaitResult(edge.publisher->videoProgress()), ScreenVideoProgress::zero());
    EXPECT_GT(awaitResult(edge.viewer->decodedFrameCount()), 0);

    const ScreenPeerDiagnosticSnapshot snapshot = awaitResult(edge.viewer->diagnosticSnapshot());
    // The number of entries and the first and last keys are pinned, so adding, dropping or moving
    // an entry at either end of the snapshot has to be matched here.
    EXPECT_EQ(snapshot.entries().size(), 24);
    EXPECT_EQ(snapshot.keys().first(), QStringLiteral("statsAvailable"));
    EXPECT_EQ(snapshot.keys().last(), QStringLiteral("videoCodec"));
    EXPECT_EQ(snapshot.value(QStringLiteral("statsAvailable")), ScreenDiagnosticValue(true));
    EXPECT_EQ(snapshot.value(QStringLiteral("connectionState")), ScreenDiagnosticValue(ScreenDiagnosticEnum{"connected"}));
    EXPECT_EQ(snapshot.value(QStringLiteral("videoCodec")),
              ScreenDiagnosticValue(ScreenDiagnosticEnum{screenVideoCodecName(codec)}));
    // The variant must hold a 64-bit integer: std::get throws if the entry has another type, so
    // these lines check the type as well as the count.
    EXPECT_GT(std::get<std::int64_t>(snapshot.value(QStringLiteral("localHostCandidates"))), 0);
    EXPECT_GT(std::get<std::int64_t>(snapshot.value(QStringLiteral("remoteHostCandidates"))), 0);
    EXPECT_GT(std::get<std::int64_t>(snapshot.value(QStringLiteral("videoFramesDecoded"))), 0);
    EXPECT_TRUE(edge.toViewer->failures.empty()) << edge.toViewer->failures.front();
    EXPECT_TRUE(edge.toPublisher->failures.empty()) << edge.toPublisher->failures.front();

    // Reading after close must give empty values and not throw. The test still holds the stream,
    // so the last check shows that ownership ends with the peer and not with the last reference to
    // the stream.
    awaitResult(edge.viewer->close());
    EXPECT_EQ(awaitResult(edge.viewer->videoProgress()), ScreenVideoProgress::zero());
    EXPECT_TRUE(awaitResult(edge.viewer->diagnosticSnapshot()).isEmpty());
    EXPECT_FALSE(edge.viewer->ownsLiveVideoStream(edge.stream));
}

// The codec name in capitals becomes the suffix of the test name, which lets one codec be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Codecs, ScreenMediaEdge, ::testing::Values(ScreenVideoCodec::h264, ScreenVideoCodec::vp8),
                         [](const auto &info) { return screenVideoCodecName(info.param).toUpper().toStdString(); });

// Checks the two inputs to frame encryption separately: first a wrong key with the right share,
// then the right key with a salt from another share.
TEST(ScreenMediaPeer, FramesOfAnotherKeyOrSaltAreRejectedUntilTheViewerHasTheKey)
{
    const auto real = engine();
    ASSERT_TRUE(real);
    const auto video = SyntheticSource::video(kPainted, 320, 240, 30);
    Edge edge({.publisherEngine = real, .capture = std::make_shared<SyntheticCapture>(video->track())});
    edge.open();
    edge.negotiate();
    // Establishes that frames decode under the common key; without this, the stall further down
    // could just as well be a connection that never worked.
    ASSERT_TRUE(waitUntil([&] { return awaitResult(edge.viewer->decodedFrameCount()) > 10; }, 15000));

    // The publisher moves to a new key; the viewer still has the old one.
    awaitResult(edge.publisher->replaceKey(keyBytes(kNextMediaKey)));
    ASSERT_TRUE(waitUntil([&] { return edge.rejectedFrames > 0; }));
    // A condition that is never true makes this a fixed pause. Frames encrypted with the old key
    // may still be on their way, and they must be decoded before the count is taken.
    waitUntil([] { return false; }, 300);
    const std::int64_t stalled = awaitResult(edge.viewer->decodedFrameCount());
    waitUntil([] { return false; }, 700);
    // One more frame is tolerated, because a frame may already have been in the decoder when the
    // count was read.
    EXPECT_LE(awaitResult(edge.viewer->decodedFrameCount()), stalled + 1);

    awaitResult(edge.viewer->replaceKey(keyBytes(kNextMediaKey)));
    // The count must rise clearly past the tolerated extra frame: stalled at 40, it has to exceed
    // 50. The same peers recover without a new negotiation, and the rejected frames have not
    // closed the viewer.
    EXPECT_TRUE(waitUntil([&] { return awaitResult(edge.viewer->decodedFrameCount()) > stalled + 10; }, 10000));
    EXPECT_FALSE(edge.viewer->isClosed());

    // A viewer that salts its keys for another share never opens a frame, although its key is right.
    Edge otherShare({.publisherEngine = real,
                     .capture = std::make_shared<SyntheticCapture>(video->track()),
                     .viewerShareId = QStringLiteral("shr_other")});
    otherShare.open();
    otherShare.negotiate();
    // The connection is confirmed first, so that a decoded count of zero can be put down to the
    // encryption and not to a missing transport.
    ASSERT_TRUE(otherShare.waitConnected());
    EXPECT_TRUE(waitUntil([&] { return otherShare.rejectedFrames > 0; }, 10000));
    EXPECT_EQ(awaitResult(otherShare.viewer->decodedFrameCount()), 0);
}

// A cryptor that fails on the sending side must end in a closed peer with no track on its sender,
// so that the screen does not go on being sent.
TEST(ScreenMediaPeer, AFailingSenderCryptorTakesTheScreenOffAndClosesThePeer)
{
    // The recording wrapper keeps the key providers it handed out, which is how the test reaches
    // the one under the publisher's cryptor.
    const auto recording = std::make_shared<RecordingEngine>(engine());
    const auto video = SyntheticSource::video(kPainted, 320, 240, 30);
    Edge edge({.publisherEngine = recording,
               .viewerEngine = std::make_shared<RecordingEngine>(engine()),
               .capture = std::make_shared<SyntheticCapture>(video->track())});
    edge.open();
    edge.negotiate();
    ASSERT_TRUE(waitUntil([&] { return awaitResult(edge.viewer->decodedFrameCount()) > 5; }, 15000));
    // The sender is fetched while the peer is still open, and its track is checked now, so that
    // the empty track at the end is known to be a change.
    const auto sender = edge.publisher->connection()->senders().first();
    ASSERT_TRUE(sender->track());

    // The publisher's keys go from under its cryptor: it fails every frame.
    recording->providers.front()->dispose();
    ASSERT_TRUE(waitUntil([&] { return edge.publisher->isClosed() && !edge.publisherStates.empty(); }));
    // The last reported state has to be failed, not closed: this is how the owner of the peer can
    // tell the breakdown from an ordinary close. Both state callbacks must agree on it.
    ASSERT_TRUE(waitUntil([&] { return edge.publisherStates.back() == webrtc::PeerConnectionState::failed; }));
    EXPECT_EQ(edge.publisherOwnedStates.back(), webrtc::PeerConnectionState::failed);
    EXPECT_FALSE(sender->track());
    // The failure stays local: the other end of the edge is not closed by it.
    EXPECT_FALSE(edge.viewer->isClosed());
}

// Covers the teardown of a running viewer and of a publisher whose opening breaks off halfway,
// using the journal that the recording engine writes.
TEST(ScreenMediaPeer, ClosesInItsOrderOnceAlsoWhenOpenFails)
{
    const auto real = engine();
    ASSERT_TRUE(real);
    const auto video = SyntheticSource::video(kPainted, 320, 240, 30);
    const auto viewerEngine = std::make_shared<RecordingEngine>(real);
    Edge edge({.publisherEngine = real, .viewerEngine = viewerEngine, .capture = std::make_shared<SyntheticCapture>(video->track())});
    edge.open();
    edge.negotiate();
    // The remote stream must have arrived first, since the expected journal includes the disposal
    // of the receiver's cryptor.
    ASSERT_TRUE(waitUntil([&] { return edge.stream != nullptr; }, 15000));
    // Two closes are started before either is awaited, and a third follows once they are done. The
    // journal must still hold one entry for each step, so repeated and overlapping closes share
    // one teardown.
    auto first = async::SharedFuture<void>::fromTask(edge.viewer->close());
    auto second = async::SharedFuture<void>::fromTask(edge.viewer->close());
    // The futures are passed as parameters and not captured: a coroutine keeps its parameters in
    // its own frame, while captures would be lost with the temporary lambda.
    awaitResult([](async::SharedFuture<void> a, async::SharedFuture<void> b) -> QCoro::Task<void> {
        co_await a;
        co_await b;
    }(first, second));
    awaitResult(edge.viewer->close());
    // The connection first (its transport then needs no sender taken off), then the receiver's
    // cryptor, then the keys.
    EXPECT_EQ(*viewerEngine->journal,
              (QStringList{"connection.close", "cryptor.dispose", "provider.dispose"}));
    // The stream outlives the peer here, so closing has to disable the remote track for whoever
    // still holds it.
    EXPECT_TRUE(edge.stream->tracks().first()->enabled() == false);

    // Open fails once the sender cannot be encrypted: what it made is closed in the same order.
    for (const bool failClose : {false, true}) {
        // Enabling the encryption is refused in both rounds; in the second round closing the
        // connection fails as well.
        const auto refusing = std::make_shared<RecordingEngine>(real);
        refusing->refuseEnabling = true;
        refusing->failClose = failClose;
        QStringList cleanups;
        ScreenMediaPeer::Options options;
        options.capture = std::make_shared<SyntheticCapture>(video->track());
        // The lambda captures nothing and gets its data as arguments, which the coroutine frame
        // keeps. The pointer to cleanups stays valid because failureOf waits for the task before
        // returning.
        const std::string failure = failureOf(async::invokeTask(
            [](ScreenMediaPeer::Platform platform, ScreenMediaPeer::Options opened, QStringList *seen) -> QCoro::Task<void> {
                (void)co_await ScreenMediaPeer::open(
                    platform, {}, keyBytes(kMediaKey), [seen](const QString &code) { seen->append(code); }, kPublisherDevice,
                    kShareId, [](QString, Json) -> QCoro::Task<void> { co_return; }, ScreenVideoCodec::vp8, opened);
            },
            ScreenMediaPeer::Platform{refusing, std::make_shared<async::QtScheduler>()}, options, &cleanups));
        // The caller gets the original reason even if the cleanup fails too. The cleanup failure
        // is reported apart, as a code passed to the callback.
        EXPECT_EQ(failure, "Frame encryption could not be enabled.") << failClose;
        // On this path the cryptor goes before the connection, unlike in the viewer's close above.
        // The journal is the same in both rounds, so a connection that fails to close does not
        // keep the key provider from being disposed.
        EXPECT_EQ(*refusing->journal, (QStringList{"cryptor.dispose", "connection.close", "provider.dispose"})) << failClose;
        EXPECT_EQ(cleanups, failClose ? QStringList{QStringLiteral("SCREEN_SHARE_PEER_CLEANUP_FAILED")} : QStringList()) << failClose;
    }
}

// Sends malformed, oversized and unsuitable signals and checks the exact message of each refusal.
// The same viewer serves for many of them, which shows that a refused signal leaves the peer
// usable.
TEST(ScreenMediaPeer, RemoteInputThatBreaksTheRulesFailsItsSignalAlone)
{
    const auto real = engine();
    ASSERT_TRUE(real);
    const auto scheduler = std::make_shared<async::QtScheduler>();
    const auto noSignal = [](QString, Json) -> QCoro::Task<void> { co_return; };
    // Opened without a capture, this peer takes the viewing side and can be handed offers.
    const auto openViewer = [&](ScreenVideoCodec codec) {
        return awaitResult(ScreenMediaPeer::open({real, scheduler}, {}, keyBytes(kMediaKey), {}, kPublisherDevice, kShareId,
                                                 noSignal, codec));
    };
    const auto viewer = openViewer(ScreenVideoCodec::vp8);
    const auto signal = [](const std::shared_ptr<ScreenMediaPeer> &peer, const char *kind, const std::string &payload) {
        return failureOf(peer->signal(QString::fromLatin1(kind), parseJsonText(payload)));
    };
    // Builds a well-formed host candidate; the port makes the entries of a batch distinct.
    const auto host = [](int port) {
        return R"({"candidate":"candidate:1 1 UDP 2122252543 127.0.0.1 )" + std::to_string(port) + R"( typ host","sdpMLineIndex":0})";
    };
    // Builds one message with count candidates on consecutive ports: batch(2) holds ports 40000
    // and 40001. A count of 8 is accepted and 9 is refused, so larger amounts have to be spread
    // over several messages.
    const auto batch = [&](int count) {
        std::string entries;
        for (int i = 0; i < count; ++i) {
            entries += (i ? "," : "") + host(40000 + i);
        }
        return R"({"candidates":[)" + entries + "]}";
    };

    // 64 candidates wait for the remote description; the 65th is refused and nothing of it queued.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(signal(viewer, "ice", batch(8)), "no failure") << i;
    }
    EXPECT_EQ(viewer->pendingRemoteIce(), 64);
    EXPECT_EQ(signal(viewer, "ice", batch(1)), "Screen ICE queue full.");
    EXPECT_EQ(viewer->pendingRemoteIce(), 64);

    // One character more than 48 × 1024 = 49152, which is refused as an invalid field before the
    // engine sees it.
    const std::string longSdp = R"({"sdp":")" + std::string(49153, 'v') + R"("})";
    const struct {
        const char *kind;
        std::string payload;
        const char *message;
    } rows[] = {
        {"ice", R"({"candidates":"candidate:1"})", "Invalid screen ICE."},
        {"ice", batch(9), "Invalid screen ICE."},
        {"ice", R"({"candidates":[7]})", "Expected screen-sharing object."},
        {"ice", "{\"candidates\":[" + host(1) + R"(,{"candidate":""}]})", "Invalid screen-sharing candidate."},
        {"ice", R"({"candidates":[{"candidate":")" + std::string(2049, 'c') + R"("}]})", "Invalid screen-sharing candidate."},
        {"ice", R"({"candidates":[{"candidate":"candidate:1","sdpMLineIndex":"0"}]})", "Invalid screen-sharing sdpMLineIndex."},
        {"renegotiate", R"({"sdp":"v=0"})", "Invalid screen SDP kind."},
        {"offer", R"({})", "Invalid screen-sharing sdp."},
        {"offer", longSdp, "Invalid screen-sharing sdp."},
    };
    // The queue is still full here, so the messages also show the order of the checks. The row
    // with host(1) and an empty candidate fails on the candidate and not on the full queue: the
    // entries are read before room is looked for.
    for (const auto &row : rows) {
        EXPECT_EQ(signal(viewer, row.kind, row.payload), row.message) << row.kind << " " << row.payload.substr(0, 60);
    }
    EXPECT_EQ(viewer->pendingRemoteIce(), 64);

    // An offer of two screens: VP8 finds no single video input to answer, H.264 no single codec.
    const auto twoScreens = [&] {
        const auto offerer = real->createPeerConnection({});
        const auto first = SyntheticSource::video(kPainted, 160, 120, 15);
        const auto second = SyntheticSource::video(kPainted, 160, 120, 15);
        const auto stream = std::make_shared<webrtc::MediaStream>(QStringLiteral("two"));
        (void)offerer->addTrack(first->track(), {stream});
        (void)offerer->addTrack(second->track(), {stream});
        const webrtc::SessionDescription offer = awaitResult(offerer->createOffer());
        awaitResult(offerer->close());
        Json payload = Json::object();
        payload["sdp"] = offer.sdp.toStdString();
        return dumpJson(payload);
    }();
    EXPECT_EQ(signal(viewer, "offer", twoScreens), "Multiple screen video inputs.");
    // A fresh peer is opened because the codec is fixed at opening; the same offer meets a
    // different rule under H.264.
    EXPECT_EQ(signal(openViewer(ScreenVideoCodec::h264), "offer", twoScreens), "Ambiguous screen answer video codec.");

    // A real offer whose answer comes back off the rules: the wire profile of H.264, stereo sound.
    const auto answerFor = [&](ScreenVideoCodec codec, bool withSound, const std::function<QString(QString)> &edit) {
        const auto video = SyntheticSource::video(kPainted, 160, 120, 15);
        const auto tone = withSound ? SyntheticSource::tone() : nullptr;
        const auto sent = std::make_shared<Mailbox>();
        const auto publisher = awaitResult(ScreenMediaPeer::open(
            {real, scheduler}, {}, keyBytes(kMediaKey), {}, kPublisherDevice, kShareId,
            [sent](QString kind, Json payload) -> QCoro::Task<void> {
                // The message is recorded during the call itself, and the task returned is already
                // finished. The outer lambda is no coroutine, so nothing has to outlive the call.
                sent->messages.emplace_back(kind, payload);
                return []() -> QCoro::Task<void> { co_return; }();
            },
            codec, {.capture = std::make_shared<SyntheticCapture>(video->track(), tone ? tone->track() : nullptr)}));
        awaitResult(publisher->offer());
        const auto answerer = real->createPeerConnection({});
        // Relies on the offer being the first message the publisher sends, ahead of its
        // candidates.
        const QString offer = QString::fromStdString(sent->messages.front().second.at("sdp").get<std::string>());
        awaitResult(answerer->setRemoteDescription({webrtc::SdpType::offer, offer}));
        const webrtc::SessionDescription answer = awaitResult(answerer->createAnswer());
        awaitResult(answerer->close());
        Json payload = Json::object();
        payload["sdp"] = edit(answer.sdp).toStdString();
        const std::string failure = failureOf(publisher->signal(QStringLiteral("answer"), payload));
        awaitResult(publisher->close());
        return failure;
    };
    // The last byte of the H.264 profile-level-id is the level: 2a is 42, level 4.2, and 1f is 31,
    // level 3.1. An answer that lowers the level is refused.
    EXPECT_EQ(answerFor(ScreenVideoCodec::h264, false, [](QString sdp) { return sdp.replace("42e02a", "42e01f"); }),
              "Unsupported screen answer video codec.");
    // The answer goes back unedited: the engine by itself does not ask for stereo Opus, and a
    // share with sound insists on it.
    EXPECT_EQ(answerFor(ScreenVideoCodec::vp8, true, [](QString sdp) { return sdp; }), "Screen Opus stereo was not negotiated.");

    // Input that passes the rules but not the engine is the physical peer's refusal: a VP8 offer
    // that is no description, a candidate line that does not parse.
    const auto expectRefusedByEngine = [](QCoro::Task<void> task) {
        try {
            awaitResult(std::move(task));
            ADD_FAILURE() << "the engine took it";
        } catch (const ScreenPeerInputException &refused) {
            EXPECT_TRUE(refused.physicalPeer());
        }
    };
    expectRefusedByEngine(openViewer(ScreenVideoCodec::vp8)->signal(QStringLiteral("offer"), parseJsonText(R"({"sdp":"not a description"})")));
    const auto video = SyntheticSource::video(kPainted, 160, 120, 15);
    Edge edge({.publisherEngine = real, .capture = std::make_shared<SyntheticCapture>(video->track())});
    edge.open();
    edge.negotiate();
    // The remote description must be in place, because a candidate that arrives earlier is queued
    // and the engine would not get to parse it.
    ASSERT_TRUE(edge.waitConnected());
    expectRefusedByEngine(
        edge.viewer->signal(QStringLiteral("ice"), parseJsonText(R"({"candidates":[{"candidate":"candidate:x","sdpMLineIndex":0}]})")));
    EXPECT_FALSE(edge.viewer->isClosed());
}

// Candidates may be applied directly, beside the chain of signals, as long as they carry the owner
// token of the current answered offer. The count of remote host candidates shows whether one was
// applied.
TEST(ScreenMediaPeer, IceOfAnAnsweredOfferBypassesTheChainUntilTheNextOffer)
{
    const auto real = engine();
    ASSERT_TRUE(real);
    const auto video = SyntheticSource::video(kPainted, 160, 120, 15);
    Edge edge({.publisherEngine = real, .capture = std::make_shared<SyntheticCapture>(video->track())});
    edge.open();
    edge.negotiate();
    ASSERT_TRUE(edge.waitConnected());
    // The sending side never answers, so it never opens an owner.
    EXPECT_FALSE(edge.publisher->inboundIceOwner());
    // The token names the peer and the generation of its offer. It exists because this side has
    // answered, and it is dereferenced below, so the test stops if it is missing.
    const auto owner = edge.viewer->inboundIceOwner();
    ASSERT_TRUE(owner);

    const auto remoteHosts = [&] {
        return std::get<std::int64_t>(awaitResult(edge.viewer->diagnosticSnapshot()).value(QStringLiteral("remoteHostCandidates")));
    };
    // Counts are compared with this starting value, since the negotiation has already brought
    // candidates of its own. Starting from 3, the count goes to 4, stays there through the three
    // outdated attempts and ends at 5.
    const std::int64_t before = remoteHosts();
    const Json candidate = parseJsonText(R"({"candidates":[{"candidate":"candidate:9 1 UDP 2122252543 127.0.0.1 40999 typ host","sdpMLineIndex":0}]})");
    awaitResult(edge.viewer->applyInboundIce(candidate, *owner));
    EXPECT_EQ(remoteHosts(), before + 1);
    // ICE for an owner that is no longer current stops without applying anything or failing.
    awaitResult(edge.viewer->applyInboundIce(candidate, {owner->peer, owner->offerGeneration - 1}));
    // The token itself is valid here, but the caller's own check says no, and that is enough to
    // stop it.
    awaitResult(edge.viewer->applyInboundIce(candidate, *owner, [] { return false; }));
    EXPECT_EQ(remoteHosts(), before + 1);

    // Withdraws the token ahead of the next offer. The copy taken earlier names the same peer and
    // still must not work, so late candidates cannot slip into a new negotiation.
    edge.viewer->invalidateInboundIceForOffer();
    EXPECT_FALSE(edge.viewer->inboundIceOwner());
    awaitResult(edge.viewer->applyInboundIce(candidate, *owner));
    EXPECT_EQ(remoteHosts(), before + 1);
    // On the chain it is applied all the same: the remote description is there.
    awaitResult(edge.viewer->signal(QStringLiteral("ice"), candidate));
    EXPECT_EQ(remoteHosts(), before + 2);
}

// Separates what the engine can do from what is advertised: the same capabilities go to both
// platforms, so the difference comes from the platform argument alone.
TEST(ScreenMediaPeer, TheEngineAdvertisesH264OnlyToWindowsDevices)
{
    const auto real = engine();
    ASSERT_TRUE(real);
    const auto capabilities = screenEngineCapabilities(real);
    EXPECT_TRUE(awaitResult(screenH264Level42Supported(capabilities, true)));
    EXPECT_TRUE(awaitResult(screenH264Level42Supported(capabilities, false)));
    const auto scheduler = std::make_shared<async::QtScheduler>();
    using enum ScreenVideoCodec;
    // The lists are compared in order, so H.264 must come before VP8 and not merely be present.
    EXPECT_EQ(awaitResult(screenRegistrationVideoCodecs(VantrelClientPlatform::windows, capabilities, scheduler)),
              (QList<ScreenVideoCodec>{h264, vp8}));
    EXPECT_EQ(awaitResult(screenRegistrationVideoCodecs(VantrelClientPlatform::android, capabilities, scheduler)),
              QList<ScreenVideoCodec>{vp8});
}

} // namespace
