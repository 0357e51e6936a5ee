// What the engine does with input it must refuse: each gives the caller a failure of its kind,
// nothing crashes, and the UI thread never waits on the engine.

#include "media_fixture.h"

#include "platform/webrtc/media_error.h"
#include "support/async_wait.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace webrtc;
using namespace webrtc::test;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

// The kind of MediaError the call fails with (none when it succeeds or throws something else).
std::optional<MediaErrorKind> failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const MediaError &error) {
        return error.kind();
    } catch (...) {
    }
    // A normal return and a foreign exception both end here, so a check against a kind fails for
    // either, and a check against std::nullopt says no more than that no MediaError came.
    return std::nullopt;
}

// Counts the turns of the UI thread's event loop while it lives: a timer fires only when the loop
// is free to run it, and ticks a held loop missed do not add up.
class LoopTurns {
public:
    LoopTurns()
    {
        // The lambda keeps a bare this; the connection goes with _timer, a member, so it cannot
        // fire after the counter's object is gone.
        QObject::connect(&_timer, &QTimer::timeout, [this] { ++_turns; });
        // At 10 ms a free loop counts about 100 turns a second; a loop held for 500 ms gains about
        // one from that stretch and not 50.
        _timer.start(10);
    }
    [[nodiscard]] int turns() const { return _turns; }

private:
    QTimer _timer;
    int _turns = 0;
};

const QString kSessionHead = QStringLiteral("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");

QString section(const QString &media, const QString &codecs)
{
    // Everything here is well formed (a 4-character ufrag, a 24-character password, 32 fingerprint
    // bytes for SHA-256), so the codec lines in %2 decide the outcome. They have to describe
    // payload type 100, the one the m= line offers. The two-argument arg() fills both places in
    // one pass, so a percent sign in the first text is not taken for a place.
    return QStringLiteral("m=%1 9 UDP/TLS/RTP/SAVPF 100\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=sendrecv\r\na=rtcp-mux\r\n"
                          "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=setup:actpass\r\n"
                          "a=fingerprint:sha-256 "
                          "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n%2")
        .arg(media, codecs);
}

struct DescriptionCase {
    const char *name;
    QString sdp;
    MediaErrorKind expected;
};

TEST(MediaEngineBadInput, RemoteDescriptionsThatAreNotOrDoNotFitAreRefused)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    // The kind tells how far a description got: syntax when the text cannot be read, invalidAccess
    // when it reads well but shares no usable codec, invalidArgument for its size. The last row
    // appends 300 * 1024 = 307200 letters that are no SDP line either, so it also pins the order:
    // the length is judged before the text is parsed.
    const std::vector<DescriptionCase> cases{
        {"not a description", QStringLiteral("hello"), MediaErrorKind::syntax},
        {"a line without its type", kSessionHead + QStringLiteral("garbage\r\n"), MediaErrorKind::syntax},
        {"no origin", QStringLiteral("v=0\r\ns=-\r\n"), MediaErrorKind::syntax},
        {"a port that is no number", kSessionHead + QStringLiteral("m=video nine UDP/TLS/RTP/SAVPF 96\r\n"), MediaErrorKind::syntax},
        {"a payload type out of range", kSessionHead + QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 300\r\n"), MediaErrorKind::syntax},
        {"an rtpmap without a clock", kSessionHead + section("video", "a=rtpmap:100 VP8\r\n"), MediaErrorKind::syntax},
        {"no codec in common", kSessionHead + section("video", "a=rtpmap:100 VP9/90000\r\n"), MediaErrorKind::invalidAccess},
        {"H.264 only in mode 0", kSessionHead + section("video", "a=rtpmap:100 H264/90000\r\na=fmtp:100 packetization-mode=0\r\n"),
         MediaErrorKind::invalidAccess},
        {"far too long", kSessionHead + QString(300 * 1024, QLatin1Char('a')), MediaErrorKind::invalidArgument},
    };
    for (const DescriptionCase &row : cases) {
        const auto connection = engine->createPeerConnection({});
        // Both the call and the wait are inside the lambda, so an error thrown at once and one
        // delivered with the result count alike.
        EXPECT_EQ(failureOf([&] { awaitResult(connection->setRemoteDescription({SdpType::offer, row.sdp})); }), row.expected)
            << row.name;
        // A refused offer must leave no trace: had it been applied in part, the state would have
        // left stable or a remote description would be set.
        EXPECT_EQ(connection->signalingState(), SignalingState::stable) << row.name;
        EXPECT_FALSE(connection->remoteDescription()) << row.name;
        awaitResult(connection->close());
    }
}

TEST(MediaEngineBadInput, CandidatesAndCallsOutOfTurnAreRefused)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    const auto offerer = engine->createPeerConnection({});
    const auto answerer = engine->createPeerConnection({});
    const auto source = SyntheticSource::video(Qt::red);
    (void)offerer->addTrack(source->track(), {});

    const IceCandidate good{QStringLiteral("candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host"), QStringLiteral("0"), 0, {}};
    // The answerer has no remote description yet, so there is no section a candidate could belong
    // to and no offer to answer.
    EXPECT_EQ(failureOf([&] { awaitResult(answerer->addIceCandidate(good)); }), MediaErrorKind::invalidState);
    EXPECT_EQ(failureOf([&] { awaitResult(answerer->createAnswer()); }), MediaErrorKind::invalidState);
    // The offerer is still stable, having set no offer of its own; an answer does not fit that
    // state whatever it contains.
    EXPECT_EQ(failureOf([&] { awaitResult(offerer->setRemoteDescription({SdpType::answer, kSessionHead})); }),
              MediaErrorKind::invalidState);

    const SessionDescription offer = awaitResult(offerer->createOffer());
    awaitResult(offerer->setLocalDescription(offer));
    awaitResult(answerer->setRemoteDescription(offer));
    const QString mid = answerer->transceivers().first()->mid().value_or(QStringLiteral("video0"));
    struct CandidateCase {
        const char *name;
        IceCandidate candidate;
        MediaErrorKind expected;
    };
    // The first four rows name a real section and break the text, which gives syntax; the last two
    // carry the good text and miss the section, by a wrong mid or by index 7 where the offer has
    // one section, index 0. The 10 KB row starts as a valid candidate and grows by 10240
    // characters; unlike an overlong description it counts as a syntax error.
    const std::vector<CandidateCase> cases{
        {"10 KB long", {QStringLiteral("candidate:1 1 udp 1 127.0.0.1 40000 typ host ") + QString(10 * 1024, QLatin1Char('x')), mid, {}, {}},
         MediaErrorKind::syntax},
        {"no candidate", {QStringLiteral("hello"), mid, {}, {}}, MediaErrorKind::syntax},
        {"no type", {QStringLiteral("candidate:1 1 udp 2122260223 127.0.0.1 40000"), mid, {}, {}}, MediaErrorKind::syntax},
        {"a control character", {QStringLiteral("candidate:1 1 udp 1 127.0.0.1\n 40000 typ host"), mid, {}, {}}, MediaErrorKind::syntax},
        {"an unknown section", {good.candidate, QStringLiteral("nine"), {}, {}}, MediaErrorKind::invalidAccess},
        {"a section index past the end", {good.candidate, {}, 7, {}}, MediaErrorKind::invalidAccess},
    };
    for (const CandidateCase &row : cases) {
        EXPECT_EQ(failureOf([&] { awaitResult(answerer->addIceCandidate(row.candidate)); }), row.expected) << row.name;
    }
    // The counterpart of the rows: good text and a real mid are taken, which also shows that the
    // refusals did not spoil the connection.
    EXPECT_EQ(failureOf([&] { awaitResult(answerer->addIceCandidate({good.candidate, mid, {}, {}})); }), std::nullopt);

    // Sender parameters outside what one encoding can take.
    const auto sender = offerer->senders().first();
    RtpParameters two = sender->parameters();
    two.encodings.append(two.encodings.first());
    EXPECT_EQ(failureOf([&] { awaitResult(sender->setParameters(two)); }), MediaErrorKind::invalidModification);
    // The parameters are read from the sender again, so this case starts from its one encoding and
    // not from the two just refused.
    RtpParameters scaledUp = sender->parameters();
    // The value is a divisor: 0.5 would turn 320 pixels of width into 640, and enlarging is
    // refused.
    scaledUp.encodings.first().scaleResolutionDownBy = 0.5;
    EXPECT_EQ(failureOf([&] { awaitResult(sender->setParameters(scaledUp)); }), MediaErrorKind::invalidArgument);
    EXPECT_EQ(failureOf([&] { awaitResult(sender->replaceTrack(SyntheticSource::tone()->track())); }), MediaErrorKind::invalidModification);

    awaitResult(offerer->close());
    EXPECT_EQ(failureOf([&] { awaitResult(offerer->createOffer()); }), MediaErrorKind::invalidState);
    EXPECT_EQ(failureOf([&] { (void)offerer->addTrack(source->track(), {}); }), MediaErrorKind::invalidState);
    EXPECT_EQ(failureOf([&] { awaitResult(offerer->stats()); }), MediaErrorKind::invalidState);
    awaitResult(answerer->close());
}

TEST(MediaEngineBadInput, SettingsTheEngineCannotTakeAreRefused)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    const auto configured = [&](QList<IceServer> servers) {
        return failureOf([&] { (void)engine->createPeerConnection({servers}); });
    };
    EXPECT_EQ(configured({{{QStringLiteral("stun:127.0.0.1:3478")}, {}, {}}}), std::nullopt);
    // The name and password hold ':', '@' and '/', which separate the parts of a URL; they must be
    // taken as plain text, so code that builds a URL from them has to escape them.
    EXPECT_EQ(configured({{{QStringLiteral("turn:127.0.0.1:3478?transport=udp")}, QStringLiteral("u:s@"), QStringLiteral("p/w")}}),
              std::nullopt);
    EXPECT_EQ(configured({{{QStringLiteral("http://127.0.0.1")}, {}, {}}}), MediaErrorKind::syntax);
    EXPECT_EQ(configured({{{QStringLiteral("stun:bad host:1")}, {}, {}}}), MediaErrorKind::syntax);
    EXPECT_EQ(configured({{{QStringLiteral("stun:127.0.0.1:70000")}, {}, {}}}), MediaErrorKind::syntax);
    EXPECT_EQ(configured({{{}, {}, {}}}), MediaErrorKind::syntax);
    // The URL itself reads well; what is missing is the name and password a TURN server needs,
    // hence invalidAccess and not syntax.
    EXPECT_EQ(configured({{{QStringLiteral("turn:127.0.0.1")}, {}, {}}}), MediaErrorKind::invalidAccess);

    KeyProviderOptions shortSalt;
    shortSalt.ratchetSalt = QByteArray("short");
    EXPECT_EQ(failureOf([&] { (void)engine->createKeyProvider(shortSalt); }), MediaErrorKind::invalidArgument);
    KeyProviderOptions options;
    options.ratchetSalt = QByteArray(16, 's');
    options.keyRingSize = 17;
    EXPECT_EQ(failureOf([&] { (void)engine->createKeyProvider(options); }), MediaErrorKind::invalidArgument);
    options.keyRingSize = 1;
    const auto keys = engine->createKeyProvider(options);
    // setKey reports a bad index, an empty name or an empty key by returning false and not by
    // throwing, so these checks need no failureOf. With one slot in the ring, index 1 is already
    // out of range.
    EXPECT_FALSE(keys->setKey(QStringLiteral("alice"), 1, QByteArray(32, 'k')));
    EXPECT_FALSE(keys->setKey(QString(), 0, QByteArray(32, 'k')));
    EXPECT_FALSE(keys->setKey(QStringLiteral("alice"), 0, QByteArray()));
    EXPECT_TRUE(keys->setKey(QStringLiteral("alice"), 0, QByteArray(32, 'k')));
    keys->dispose();
    EXPECT_FALSE(keys->setKey(QStringLiteral("alice"), 0, QByteArray(32, 'k')));

    const auto connection = engine->createPeerConnection({});
    const auto transceiver = connection->addTransceiver(MediaKind::video, {});
    EXPECT_EQ(failureOf([&] { transceiver->setCodecPreferences({{QStringLiteral("video/VP9"), 90000, {}, {}}}); }),
              MediaErrorKind::invalidModification);
    // The key provider gets a salt length accepted above, as a short salt would give
    // invalidArgument too and hide whether the empty name was refused.
    EXPECT_EQ(failureOf([&] {
                  (void)engine->createFrameCryptor(QString(), transceiver->sender(), FrameCryptorAlgorithm::aesGcm,
                                                   engine->createKeyProvider({.ratchetSalt = QByteArray(16, 's')}));
              }),
              MediaErrorKind::invalidArgument);
    DesktopCaptureRequest huge;
    huge.sourceId = QStringLiteral("screen:1");
    huge.maxWidth = 10000;
    EXPECT_EQ(failureOf([&] { (void)awaitResult(engine->desktopCapturer().capture(huge)); }), MediaErrorKind::invalidArgument);
    awaitResult(connection->close());
}

// A receiver that decrypts what its peer sends in the clear: every frame reads as forged (no
// trailer it can open), none reaches the decoder, the cryptor reports the failure and the call
// goes on; once the sender seals with the same key the frames open.
TEST(MediaEngineBadInput, FramesThatDoNotOpenAreDroppedAndReported)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    VideoCall call(*engine, QColor(220, 30, 30));
    ASSERT_TRUE(call.start());
    const TrackProbe &sees = *call.sees;

    const QByteArray key(32, 'k');
    // The receiver holds the right key from the start, so what fails below is the missing seal and
    // not the key.
    const auto receiverKeys = engine->createKeyProvider({.ratchetSalt = QByteArray(16, 's')});
    ASSERT_TRUE(receiverKeys->setKey(QStringLiteral("alice"), 0, key));
    const auto opener = engine->createFrameCryptor(QStringLiteral("alice"), call.answerer->receivers().first(),
                                                   FrameCryptorAlgorithm::aesGcm, receiverKeys);
    std::vector<FrameCryptorState> states;
    // Listening begins before the cryptor is enabled, so its first state is not missed. watch is
    // declared after states and so destroyed before the vector its callback writes to.
    const auto watch = opener->listenState([&](const QString &, FrameCryptorState state) { states.push_back(state); });
    opener->setEnabled(true);

    const auto failed = [&] {
        // Either fault will do: the last byte of a frame is read as the key index, and in a clear
        // frame that byte can be anything, so it may point to an empty slot (missingKey) or to key
        // 0, where opening fails.
        return std::any_of(states.begin(), states.end(), [](FrameCryptorState state) {
            return state == FrameCryptorState::decryptionFailed || state == FrameCryptorState::missingKey;
        });
    };
    ASSERT_TRUE(waitUntil(failed, 5000));
    EXPECT_EQ(std::count(states.begin(), states.end(), FrameCryptorState::ok), 0);
    EXPECT_EQ(framesWithin(sees, 1000), 0) << "a frame that did not open reached the decoder";
    EXPECT_EQ(call.offerer->connectionState(), PeerConnectionState::connected);
    // Frames shown so far, the base for the recovery check: from 40, say, the count has to pass
    // 43.
    const int framesThen = sees.frames;

    const auto senderKeys = engine->createKeyProvider({.ratchetSalt = QByteArray(16, 's')});
    ASSERT_TRUE(senderKeys->setKey(QStringLiteral("alice"), 0, key));
    const auto sealer = engine->createFrameCryptor(QStringLiteral("alice"), call.sender, FrameCryptorAlgorithm::aesGcm,
                                                   senderKeys);
    sealer->setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return !states.empty() && states.back() == FrameCryptorState::ok; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return sees.frames > framesThen + 3; }, 10000));
    call.close();
}

// A connection of encoded insertable streams never sends or shows a frame in the clear: nothing
// reaches the decoder until both ends have their cryptors.
TEST(MediaEngineBadInput, EncodedStreamsShowNothingBeforeTheirCryptors)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    VideoCall call(*engine, QColor(30, 160, 90), PeerConnectionConfiguration{.encodedInsertableStreams = true});
    call.pair.negotiate();
    ASSERT_TRUE(call.pair.waitConnected());
    ASSERT_TRUE(waitUntil([&] { return call.caught.track(MediaKind::video) != nullptr; }, 5000));
    const TrackProbe sees(call.caught.track(MediaKind::video));
    // Connected first, then counted: zero frames without a connection would prove nothing.
    EXPECT_EQ(framesWithin(sees, 1500), 0) << "a frame passed without its cryptor";

    const QByteArray key(32, 'k');
    const auto senderKeys = engine->createKeyProvider({.ratchetSalt = QByteArray(16, 's')});
    const auto receiverKeys = engine->createKeyProvider({.ratchetSalt = QByteArray(16, 's')});
    ASSERT_TRUE(senderKeys->setKey(QStringLiteral("alice"), 0, key));
    ASSERT_TRUE(receiverKeys->setKey(QStringLiteral("alice"), 0, key));
    const auto sealer = engine->createFrameCryptor(QStringLiteral("alice"), call.sender, FrameCryptorAlgorithm::aesGcm, senderKeys);
    const auto opener = engine->createFrameCryptor(QStringLiteral("alice"), call.answerer->receivers().first(),
                                                   FrameCryptorAlgorithm::aesGcm, receiverKeys);
    sealer->setEnabled(true);
    opener->setEnabled(true);
    EXPECT_TRUE(waitUntil([&] { return sees.frames > 3; }, 10000));
    call.close();
}

TEST(MediaEngineBadInput, ARemoteThatNeverAnswersOrConnectsFailsWithoutHoldingTheUiThread)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    const auto source = SyntheticSource::video(Qt::red);
    // The process's first connection loads webrtcbin's plug-ins and certificate; what follows
    // runs on a warm engine.
    awaitResult(engine->createPeerConnection({})->close());
    // How long the UI thread goes without turning meanwhile is measured in
    // bench/media_layer (vantrel_media_stall_bench); here, what the thread did.
    LoopTurns loop;

    // An offer nobody answers: the connection waits, and closes when asked, the UI thread turning
    // while it closes.
    const auto waiting = engine->createPeerConnection({});
    (void)waiting->addTrack(source->track(), {});
    awaitResult(waiting->setLocalDescription(awaitResult(waiting->createOffer())));
    // Here running into the 300 ms limit is the success: without an answer the state must stay
    // fresh.
    EXPECT_FALSE(waitUntil([&] { return waiting->connectionState() != PeerConnectionState::fresh; }, 300));
    awaitResult(waiting->close());
    EXPECT_EQ(waiting->connectionState(), PeerConnectionState::closed);

    // An answer whose side never sends a packet: the checks fail, and the caller hears it, the
    // UI thread's loop turning all the while the engine checks.
    const auto offerer = engine->createPeerConnection({});
    const auto silent = engine->createPeerConnection({});
    (void)offerer->addTrack(source->track(), {});
    std::vector<std::pair<IceConnectionState, int>> states; // each with the loop's turns by then
    const auto watch = offerer->listenIceConnectionState(
        [&](IceConnectionState state) { states.emplace_back(state, loop.turns()); });
    awaitResult(offerer->setLocalDescription(awaitResult(offerer->createOffer())));
    awaitResult(silent->setRemoteDescription(*offerer->localDescription()));
    awaitResult(silent->setLocalDescription(awaitResult(silent->createAnswer())));
    awaitResult(offerer->setRemoteDescription(*silent->localDescription()));
    // The peer closes once its answer is applied, so the offerer has credentials to check with and
    // nobody to reply.
    awaitResult(silent->close());
    // The candidate gives the offerer an address to check, so that it goes through checking and
    // then failed instead of sitting without a pair.
    awaitResult(offerer->addIceCandidate({QStringLiteral("candidate:1 1 udp 2122260223 127.0.0.1 9 typ host"), {}, 0, {}}));
    EXPECT_TRUE(waitUntil([&] { return offerer->iceConnectionState() == IceConnectionState::failed; }, 60000))
        << iceConnectionStateText(offerer->iceConnectionState()).toStdString();
    const auto checking = std::find_if(states.begin(), states.end(),
                                       [](const auto &seen) { return seen.first == IceConnectionState::checking; });
    const auto failed = std::find_if(states.begin(), states.end(),
                                     [](const auto &seen) { return seen.first == IceConnectionState::failed; });
    ASSERT_NE(checking, states.end());
    ASSERT_NE(failed, states.end());
    // The iterators stay valid because nothing turns the loop between the searches and these
    // checks; a state arriving there could move the vector. The stored turns are then subtracted:
    // checking at 12 and failed at 32 gives 20, just enough, and at 10 ms a turn that stands for
    // about 0.2 s.
    EXPECT_LT(checking, failed);
    // The checks take their seconds on the engine's threads: the loop turned many times between.
    EXPECT_GE(failed->second - checking->second, 20);
    awaitResult(offerer->close());
    EXPECT_EQ(offerer->connectionState(), PeerConnectionState::closed);
}

} // namespace
