// Two connections of one engine over loopback, each sending a painted video track and a tone:
// media flows both ways, sealed with the participants' keys; a key changed on one side gives
// "decryption failed" there and recovers with the same key; a sender whose cryptor fails sends
// nothing more. And what a caller changes of one sender mid-call; one encoder for every sender of
// a track, and a sender that falls behind losing frames up to the next key frame.

#include "media_fixture.h"

#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/media_branches.h"
#include "platform/webrtc/gst/shared_video_encoder.h"
#include "support/async_wait.h"

#include <QMap>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace webrtc;
using namespace webrtc::test;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

const QByteArray kKey = QByteArray("0123456789abcdef0123456789abcdef");
const QByteArray kOtherKey = QByteArray("fedcba9876543210fedcba9876543210");
const QByteArray kSalt = QByteArray("vantrel-test-ratchet-salt");

struct CryptorLog {
    std::vector<FrameCryptorState> states;
    async::Subscription subscription;
    void watch(FrameCryptor &cryptor)
    {
        subscription = cryptor.listenState([this](const QString &, FrameCryptorState state) { states.push_back(state); });
    }
    [[nodiscard]] bool saw(FrameCryptorState state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
    [[nodiscard]] FrameCryptorState last() const { return states.empty() ? FrameCryptorState::fresh : states.back(); }
};

// One side of the call: its connection, what it sends, its keys and its cryptors.
struct Side {
    QString participant;
    std::shared_ptr<PeerConnection> connection;
    std::unique_ptr<SyntheticSource> video;
    std::unique_ptr<SyntheticSource> tone;
    std::shared_ptr<KeyProvider> keys;
    std::vector<std::shared_ptr<FrameCryptor>> cryptors;
    CryptorLog videoSender;
    CryptorLog videoReceiver;

    Side(MediaEngine &engine, QString name, QColor colour, const QString &mime) : participant(std::move(name))
    {
        connection = engine.createPeerConnection({});
        video = SyntheticSource::video(colour);
        tone = SyntheticSource::tone(participant == QLatin1String("alice") ? 440 : 660);
        const auto stream = std::make_shared<MediaStream>(participant + QStringLiteral("-stream"));
        const auto videoSenderOf = connection->addTrack(video->track(), {stream});
        (void)connection->addTrack(tone->track(), {stream});
        for (const auto &transceiver : connection->transceivers()) {
            if (transceiver->kind() == MediaKind::video) {
                QList<RtpCodecCapability> preferred;
                for (const auto &codec : engine.senderCapabilities(MediaKind::video).codecs) {
                    if (codec.mimeType == mime) {
                        preferred.append(codec);
                    }
                }
                transceiver->setCodecPreferences(preferred);
            }
        }
        KeyProviderOptions options;
        options.ratchetSalt = kSalt;
        keys = engine.createKeyProvider(options);
        for (const auto &sender : connection->senders()) {
            auto cryptor = engine.createFrameCryptor(participant, sender, FrameCryptorAlgorithm::aesGcm, keys);
            cryptor->setEnabled(true);
            if (sender == videoSenderOf) {
                videoSender.watch(*cryptor);
            }
            cryptors.push_back(std::move(cryptor));
        }
    }

    // Cryptors for what the other side sends; made when its tracks arrive.
    void decryptFrom(MediaEngine &engine, const QString &remote)
    {
        for (const auto &receiver : connection->receivers()) {
            auto cryptor = engine.createFrameCryptor(remote, receiver, FrameCryptorAlgorithm::aesGcm, keys);
            cryptor->setEnabled(true);
            if (receiver->kind() == MediaKind::video) {
                videoReceiver.watch(*cryptor);
            }
            cryptors.push_back(std::move(cryptor));
        }
    }
};

// Keys of fmtp lines that name one parameter twice (webrtcbin's H.264 answers did).
QStringList repeatedFmtpKeys(const QString &sdp)
{
    QStringList repeated;
    for (const QString &line : sdp.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("a=fmtp:"))) {
            continue;
        }
        QStringList keys;
        for (const QString &part : line.trimmed().section(QLatin1Char(' '), 1).split(QLatin1Char(';'))) {
            const QString key = part.section(QLatin1Char('='), 0, 0).trimmed().toLower();
            if (keys.contains(key)) {
                repeated.append(key);
            }
            keys.append(key);
        }
    }
    return repeated;
}

// Whether the description offers retransmission (an rtx payload type whose apt names it) for the
// video codec `name` ("VP8", "H264").
bool retransmitsFor(const QString &sdp, const QString &name)
{
    const QStringList lines = sdp.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1String("a=rtpmap:")) || !trimmed.section(QLatin1Char(' '), 1).startsWith(name + u'/', Qt::CaseInsensitive)) {
            continue;
        }
        const QString apt = QStringLiteral("apt=") + trimmed.mid(9).section(QLatin1Char(' '), 0, 0);
        for (const QString &other : lines) {
            if (other.trimmed().startsWith(QLatin1String("a=fmtp:")) && other.trimmed().section(QLatin1Char(' '), 1) == apt) {
                return true;
            }
        }
    }
    return false;
}

// How many objects of each of the types GStreamer's leaks tracer follows (GST_TRACERS names it,
// filtered to them) were made and not yet released since it was made: the tracer's activity,
// read by checkpoints, names each object by type and address only. (Its list of live objects
// is not read: in GStreamer 1.22 reading it releases a reference it never took.)
class ObjectActivity {
public:
    ObjectActivity()
    {
        GList *tracers = gst_tracing_get_active_tracers();
        for (GList *item = tracers; item; item = item->next) {
            if (!_tracer && g_str_equal(G_OBJECT_TYPE_NAME(item->data), "GstLeaksTracer")) {
                _tracer = GST_TRACER(gst_object_ref(item->data));
            }
        }
        g_list_free_full(tracers, gst_object_unref);
        if (_tracer) {
            g_signal_emit_by_name(_tracer, "activity-start-tracking");
        }
    }
    ~ObjectActivity()
    {
        if (_tracer) {
            g_signal_emit_by_name(_tracer, "activity-stop-tracking");
            gst_object_unref(_tracer);
        }
    }
    ObjectActivity(const ObjectActivity &) = delete;
    ObjectActivity &operator=(const ObjectActivity &) = delete;

    [[nodiscard]] bool tracing() const { return _tracer != nullptr; }

    // Made minus released since the start, by type; each call reads the activity since the last.
    std::map<std::string, int> alive()
    {
        GstStructure *checkpoint = nullptr;
        g_signal_emit_by_name(_tracer, "activity-get-checkpoint", &checkpoint);
        if (checkpoint) {
            count(checkpoint, "objects-created-list", 1);
            count(checkpoint, "objects-removed-list", -1);
            gst_structure_free(checkpoint);
        }
        return _alive;
    }

private:
    void count(const GstStructure *checkpoint, const char *field, int step)
    {
        const GValue *list = gst_structure_get_value(checkpoint, field);
        for (guint i = 0; list && i < gst_value_list_get_size(list); ++i) {
            const GValue *entry = gst_value_list_get_value(list, i);
            if (!GST_VALUE_HOLDS_STRUCTURE(entry)) {
                continue;
            }
            if (const gchar *type = gst_structure_get_string(gst_value_get_structure(entry), "type-name")) {
                _alive[type] += step;
            }
        }
    }

    GstTracer *_tracer = nullptr;
    std::map<std::string, int> _alive;
};

class EncryptedCall : public ::testing::TestWithParam<const char *> {};

TEST_P(EncryptedCall, MediaFlowsBothWaysAndKeyFaultsAreReportedAndRecovered)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    const QString mime = QString::fromLatin1(GetParam());
    Side alice(*engine, QStringLiteral("alice"), QColor(220, 30, 30), mime);
    Side bob(*engine, QStringLiteral("bob"), QColor(30, 40, 220), mime);
    for (Side *side : {&alice, &bob}) {
        side->keys->setKey(QStringLiteral("alice"), 0, kKey);
        side->keys->setKey(QStringLiteral("bob"), 0, kKey);
    }
    TrackCatcher atAlice(*alice.connection);
    TrackCatcher atBob(*bob.connection);
    PeerPair pair(alice.connection, bob.connection);
    pair.negotiate();
    for (const auto &connection : {alice.connection, bob.connection}) {
        const QString sdp = connection->localDescription().value().sdp;
        EXPECT_EQ(repeatedFmtpKeys(sdp).join(u',').toStdString(), "");
        // Lost packets are resent, whichever codec the call's video has.
        EXPECT_TRUE(retransmitsFor(sdp, mime.section(u'/', 1))) << sdp.toStdString();
    }
    alice.decryptFrom(*engine, QStringLiteral("bob"));
    bob.decryptFrom(*engine, QStringLiteral("alice"));
    ASSERT_TRUE(pair.waitConnected());

    ASSERT_TRUE(atBob.track(MediaKind::video) && atAlice.track(MediaKind::video));
    ASSERT_EQ(atBob.events.front().streams.size(), 1);
    EXPECT_EQ(atBob.events.front().streams.front()->id(), QStringLiteral("alice-stream"));
    TrackProbe bobSees(atBob.track(MediaKind::video));
    TrackProbe aliceSees(atAlice.track(MediaKind::video));
    TrackProbe bobHears(atBob.track(MediaKind::audio));
    TrackProbe aliceHears(atAlice.track(MediaKind::audio));
    ASSERT_TRUE(waitUntil([&] { return bobSees.frames > 10 && aliceSees.frames > 10; }, 15000))
        << bobSees.frames << " " << aliceSees.frames;
    EXPECT_TRUE(near(bobSees.colour, QColor(220, 30, 30))) << bobSees.colour.name().toStdString();
    EXPECT_TRUE(near(aliceSees.colour, QColor(30, 40, 220))) << aliceSees.colour.name().toStdString();
    EXPECT_EQ(bobSees.size, QSize(320, 240));
    ASSERT_TRUE(waitUntil([&] { return bobHears.peakLevel > 0.2 && aliceHears.peakLevel > 0.2; }, 10000))
        << bobHears.peakLevel << " " << aliceHears.peakLevel;
    // Followed from here, with both connections up and the engine's sound output playing (it
    // stays with the engine).
    ObjectActivity objects;
    ASSERT_TRUE(objects.tracing()) << "GStreamer's leaks tracer counts the objects";
    EXPECT_EQ(alice.videoSender.last(), FrameCryptorState::ok);
    EXPECT_EQ(bob.videoReceiver.last(), FrameCryptorState::ok);

    const QList<RtcStatsReport> stats = awaitResult(bob.connection->stats());
    EXPECT_GT(statsSum(stats, QStringLiteral("inbound-rtp"), QStringLiteral("video"), QStringLiteral("framesDecoded")), 10);
    EXPECT_GT(statsSum(stats, QStringLiteral("inbound-rtp"), QStringLiteral("video"), QStringLiteral("bytesReceived")), 1000);
    EXPECT_GT(statsSum(stats, QStringLiteral("outbound-rtp"), QStringLiteral("video"), QStringLiteral("framesSent")), 10);

    // Bob's key for alice changes: her frames no longer open, until he has her key again.
    bob.keys->setKey(QStringLiteral("alice"), 0, kOtherKey);
    ASSERT_TRUE(waitUntil([&] { return bob.videoReceiver.last() == FrameCryptorState::decryptionFailed; }, 5000));
    bob.keys->setKey(QStringLiteral("alice"), 0, kKey);
    ASSERT_TRUE(waitUntil([&] { return bob.videoReceiver.last() == FrameCryptorState::ok; }, 5000));
    alice.video->setColour(QColor(30, 200, 40));
    ASSERT_TRUE(waitUntil([&] { return near(bobSees.colour, QColor(30, 200, 40)); }, 10000)) << bobSees.colour.name().toStdString();

    // Alice's keys are gone: her sender seals nothing more and sends nothing more.
    alice.keys->dispose();
    ASSERT_TRUE(waitUntil([&] { return alice.videoSender.last() == FrameCryptorState::internalError; }, 5000));
    waitUntil([] { return false; }, 500);
    const int framesThen = bobSees.frames;
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(bobSees.frames, framesThen);

    awaitResult(alice.connection->close());
    awaitResult(bob.connection->close());
    EXPECT_EQ(atBob.track(MediaKind::video)->readyState(), TrackState::ended);
    // Closed, each connection's pipeline goes with all it held: its webrtcbin, its receivers'
    // decoders and the frames they decoded.
    std::map<std::string, int> after;
    const auto released = [&] {
        after = objects.alive();
        // Both connections' pipelines and webrtcbins released, and nothing made since left.
        return after["GstPipeline"] <= -2 && after["GstWebRTCBin"] <= -2
            && std::all_of(after.begin(), after.end(), [](const auto &entry) { return entry.second <= 0; });
    };
    EXPECT_TRUE(waitUntil(released, 10000)) << [&] {
        std::string alive;
        for (const auto &[type, count] : after) {
            alive += type + " " + std::to_string(count) + "; ";
        }
        return alive;
    }();
}

// A remote picture decoded for its view: frames come scaled to fit the display size with their
// aspect kept, never above the source's size, and the track still reports the source's size.
TEST(RemoteVideo, FramesFitTheDisplaySizeAndTheTrackReportsTheSourcesSize)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    VideoCall call(*engine, QColor(220, 30, 30));
    ASSERT_TRUE(call.start());
    const TrackProbe &sees = *call.sees;
    const auto track = call.caught.track(MediaKind::video);
    struct Row {
        QSize display;
        QSize frames;
    };
    const std::vector<Row> rows{
        {{160, 200}, {160, 120}}, // narrower than the picture: fitted to the width
        {{400, 90}, {120, 90}},   // lower: fitted to the height
        {{1920, 1080}, {320, 240}}, // larger than the source: not scaled up
        {{4, 4}, {16, 12}},       // the smallest box there is
        {{}, {320, 240}},         // none: the source's size
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(row.display.width()).arg(row.display.height()).toStdString());
        track->setDisplaySize(row.display);
        EXPECT_TRUE(waitUntil([&] { return sees.size == row.frames; }, 10000)) << sees.size.width() << "x" << sees.size.height();
        EXPECT_EQ(track->frameSize(), QSize(320, 240));
        EXPECT_TRUE(near(sees.colour, QColor(220, 30, 30)));
    }
    call.close();
}

// What a caller controls of one sender mid-call: its limits, pausing it, another track or none;
// and the statistics name the candidate pair the media takes and its candidates' kinds.
TEST(RtpSenderControls, LimitsPauseAndTrackChangesReachTheReceiver)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    VideoCall call(*engine, QColor(220, 30, 30));
    ASSERT_TRUE(call.start());
    const TrackProbe &sees = *call.sees;
    const auto &sender = call.sender;
    EXPECT_EQ(sees.size, QSize(320, 240));

    const QList<RtcStatsReport> reports = awaitResult(call.offerer->stats());
    QMap<QString, RtcStatsReport> byId;
    for (const RtcStatsReport &report : reports) {
        byId.insert(report.id, report);
    }
    const auto selected = std::find_if(reports.begin(), reports.end(), [](const RtcStatsReport &report) {
        return report.type == QLatin1String("candidate-pair") && report.values.value(QStringLiteral("selected")).toBool();
    });
    ASSERT_NE(selected, reports.end());
    for (const char *side : {"localCandidateId", "remoteCandidateId"}) {
        const RtcStatsReport candidate = byId.value(selected->values.value(QLatin1String(side)).toString());
        EXPECT_EQ(candidate.values.value(QStringLiteral("candidateType")).toString(), QStringLiteral("host")) << side;
    }

    RtpParameters limited = sender->parameters();
    ASSERT_EQ(limited.encodings.size(), 1);
    limited.encodings.first().scaleResolutionDownBy = 2;
    limited.encodings.first().maxFramerate = 10;
    limited.encodings.first().maxBitrate = 150'000;
    awaitResult(sender->setParameters(limited));
    EXPECT_EQ(sender->parameters().encodings.first(), limited.encodings.first());
    ASSERT_TRUE(waitUntil([&] { return sees.size == QSize(160, 120); }, 5000)) << sees.size.width();
    // 10 a second, not the source's 30 (a loaded machine only sends fewer).
    EXPECT_LE(framesWithin(sees, 2000), 26);

    RtpParameters paused = sender->parameters();
    paused.encodings.first().active = false;
    awaitResult(sender->setParameters(paused));
    EXPECT_EQ(framesWithin(sees, 1000), 0);
    paused.encodings.first().active = true;
    awaitResult(sender->setParameters(paused));
    EXPECT_TRUE(waitUntil([&] { return sees.frames > 0 && framesWithin(sees, 500) > 0; }, 5000));

    const auto green = SyntheticSource::video(QColor(30, 200, 40));
    awaitResult(sender->replaceTrack(green->track()));
    EXPECT_EQ(sender->track(), green->track());
    EXPECT_TRUE(waitUntil([&] { return near(sees.colour, QColor(30, 200, 40)); }, 5000)) << sees.colour.name().toStdString();
    awaitResult(sender->replaceTrack(nullptr));
    EXPECT_FALSE(sender->track());
    EXPECT_EQ(framesWithin(sees, 1000), 0);
    EXPECT_EQ(call.offerer->connectionState(), PeerConnectionState::connected);
    call.close();
}

int liveEncoders(const gst::GstTrack &track)
{
    auto &encoders = const_cast<gst::GstTrack &>(track).feed()->sharedEncoders();
    return static_cast<int>(std::count_if(encoders.begin(), encoders.end(), [](const auto &held) { return !held.expired(); }));
}

// Three connections sending one track: one encoder serves them, each receiver decodes its frames;
// a sender with another bitrate gets an encoder of its own, and back at the same bitrate it shares
// the first again; once the connections are closed no encoder is left.
TEST(SharedVideoEncoder, OneEncoderServesEverySenderOfATrack)
{
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    const auto source = SyntheticSource::video(QColor(220, 30, 30));
    struct Link {
        std::unique_ptr<TrackCatcher> caught;
        std::unique_ptr<PeerPair> pair;
        std::unique_ptr<TrackProbe> sees;
        std::shared_ptr<RtpSender> sender;
    };
    std::vector<Link> links(3);
    for (Link &link : links) {
        const auto offerer = engine->createPeerConnection({});
        const auto answerer = engine->createPeerConnection({});
        link.sender = offerer->addTrack(source->track(), {});
        link.caught = std::make_unique<TrackCatcher>(*answerer);
        link.pair = std::make_unique<PeerPair>(offerer, answerer);
        link.pair->negotiate();
        ASSERT_TRUE(link.pair->waitConnected() && link.caught->track(MediaKind::video));
        link.sees = std::make_unique<TrackProbe>(link.caught->track(MediaKind::video));
    }
    const auto everyoneSees = [&](int frames) {
        return std::all_of(links.begin(), links.end(), [&](const Link &link) { return link.sees->frames > frames; });
    };
    ASSERT_TRUE(waitUntil([&] { return everyoneSees(5); }, 10000));
    EXPECT_EQ(liveEncoders(*source->track()), 1);
    for (const Link &link : links) {
        EXPECT_TRUE(near(link.sees->colour, QColor(220, 30, 30))) << link.sees->colour.name().toStdString();
    }

    RtpParameters other = links[0].sender->parameters();
    other.encodings.first().maxBitrate = 400'000;
    awaitResult(links[0].sender->setParameters(other));
    EXPECT_EQ(liveEncoders(*source->track()), 2);
    const int before = links[0].sees->frames;
    ASSERT_TRUE(waitUntil([&] { return links[0].sees->frames > before + 5; }, 10000));
    other.encodings.first().maxBitrate.reset();
    awaitResult(links[0].sender->setParameters(other));
    EXPECT_EQ(liveEncoders(*source->track()), 1);
    const int now = links[0].sees->frames;
    EXPECT_TRUE(waitUntil([&] { return links[0].sees->frames > now + 5; }, 10000));

    for (const Link &link : links) {
        awaitResult(link.pair->offerer->close());
        awaitResult(link.pair->answerer->close());
    }
    EXPECT_EQ(liveEncoders(*source->track()), 0);
}

// A sender's queue before its packetiser: while it is full, or the sender is off, frames are lost
// up to the next key frame that fits, for which the encoder is asked (once a second at most).
TEST(SharedVideoEncoder, ASenderThatFallsBehindLosesFramesUpToTheNextKeyFrame)
{
    ASSERT_TRUE(gst::startGStreamer());
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch("appsrc name=src format=time ! appsink name=sink sync=false", &error);
    ASSERT_TRUE(pipeline && !error);
    GstElement *appsrc = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *appsink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    const auto feed = gst::PacketiserFeed::create(appsrc, gst::CodecId::vp8, std::make_shared<gst::CryptSlot>(),
                                                  std::make_shared<gst::FrameCounters>());
    int asked = 0;
    feed->setKeyFrameRequester([&asked] { ++asked; });
    GstCaps *caps = gst_caps_new_empty_simple("video/x-vp8");
    std::vector<uint8_t> marks;
    const auto push = [&](uint8_t mark, bool keyFrame) {
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 1, nullptr);
        gst_buffer_fill(buffer, 0, &mark, 1);
        GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        frame_crypto::FrameSeals seals;
        feed->push(sample, keyFrame, seals);
        gst_sample_unref(sample);
        gst_buffer_unref(buffer);
    };
    const auto level = [&] { return gst_app_src_get_current_level_buffers(GST_APP_SRC(appsrc)); };

    push(1, false); // a new feed waits for a key frame
    EXPECT_EQ(level(), 0u);
    EXPECT_EQ(asked, 1);
    for (uint8_t mark = 2; mark < 12; ++mark) {
        push(mark, mark == 2); // the packetiser does not run: the queue fills up to its bound
    }
    EXPECT_EQ(level(), 6u);
    EXPECT_EQ(asked, 1); // the next request waits out its second

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto drain = [&] {
        while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink), 200 * GST_MSECOND)) {
            GstMapInfo map;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            marks.push_back(map.data[0]);
            gst_buffer_unmap(buffer, &map);
            gst_sample_unref(sample);
        }
    };
    drain();
    push(12, false); // still lost: the frames after the overflow need a key frame first
    push(13, true);
    push(14, false);
    feed->setActive(false);
    push(15, true);
    feed->setActive(true);
    push(16, false);
    push(17, true);
    drain();
    EXPECT_EQ(marks, (std::vector<uint8_t>{2, 3, 4, 5, 6, 7, 13, 14, 17}));

    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_caps_unref(caps);
    gst_object_unref(appsink);
    gst_object_unref(appsrc);
    gst_object_unref(pipeline);
}

// A sender that moves to another encoder (a new scale, rate or bitrate) leaves the old one at
// once: a frame of the old encoder still on its way when the sender leaves reaches it before the
// removal returns, never after, when it could follow the new encoder's first key frame (and the
// receiver would keep the old picture up to the next periodic key frame).
TEST(SharedVideoEncoder, ASinkThatLeavesGetsNoFrameAfterItsRemoval)
{
    ASSERT_TRUE(gst::startGStreamer());
    // Holds the first frame it is given until released.
    struct HeldSink final : gst::EncodedSink {
        std::atomic<int> pushes{0};
        std::atomic<bool> holding{false};
        std::atomic<bool> released{false};
        void push(GstSample *, bool, frame_crypto::FrameSeals &) override
        {
            if (pushes.fetch_add(1) == 0) {
                holding = true;
                while (!released) {
                    std::this_thread::yield();
                }
                holding = false;
            }
        }
    };
    const auto source = SyntheticSource::video(QColor(220, 30, 30));
    const auto poster = std::make_shared<gst::UiPoster>();
    const auto worker = std::make_shared<gst::GstWorker>(poster);
    const auto encoder = gst::SharedVideoEncoder::of(source->track()->feed(), {}, worker);
    const auto sink = std::make_shared<HeldSink>();
    encoder->addSink(sink);
    ASSERT_TRUE(waitUntil([&] { return sink->holding.load(); }, 10000)) << "a frame is on its way";

    std::atomic<bool> removed{false};
    std::atomic<int> pushesAtRemoval{0};
    std::thread leaving([&] {
        encoder->removeSink(sink.get());
        pushesAtRemoval = sink->pushes.load();
        removed = true;
    });
    EXPECT_FALSE(waitUntil([&] { return removed.load(); }, 300)) << "the removal waits for the frame on its way";
    sink->released = true;
    leaving.join();
    EXPECT_FALSE(sink->holding);
    EXPECT_FALSE(waitUntil([&] { return sink->pushes > pushesAtRemoval; }, 300)) << "nothing comes after the removal";
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncryptedCall, ::testing::Values("video/VP8", "video/H264"),
                         [](const auto &info) { return std::string(info.param).substr(6); });

} // namespace
