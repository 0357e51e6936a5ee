// Sound through the engines of two clients, against the tests' own sound server: the 440 Hz sine
// source is captured as a microphone (echo cancellation, noise suppression and gain control on),
// sent, received and played into the null sink, where its monitor holds the tone; the remote
// track at volume 0 is silent; levels rise while the tone plays; devices that are missing or go
// fail as such.

#include "media_fixture.h"

#include "platform/webrtc/gst/audio_playout.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/gst/microphone.h"
#include "platform/webrtc/media_error.h"
#include "support/async_wait.h"
#include "support/sound_server.h"
#include "support/tone_meter.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <numbers>

namespace {

using namespace webrtc;
using namespace webrtc::test;
using vantrel::test::awaitResult;
using vantrel::test::SoundServer;
using vantrel::test::waitUntil;

std::vector<int16_t> recordMonitorHere(int milliseconds);

// Records the null sink's monitor for a while (48 kHz mono samples) on a thread of its own while
// the event loop runs on.
std::vector<int16_t> recordMonitor(int milliseconds)
{
    std::vector<int16_t> samples;
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        samples = recordMonitorHere(milliseconds);
        done.store(true);
    });
    waitUntil([&] { return done.load(); }, milliseconds + 10000);
    recorder.join();
    return samples;
}

std::vector<int16_t> recordMonitorHere(int milliseconds)
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch("pulsesrc device=vantrel_null.monitor ! audioconvert ! audioresample ! "
                                            "audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=sink sync=false",
                                            &error);
    if (error) {
        g_error_free(error);
        return {};
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<int16_t> samples;
    const size_t wanted = static_cast<size_t>(48 * milliseconds);
    // Skips what the monitor held before the recording started.
    size_t skipped = 0;
    while (samples.size() < wanted) {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 2 * GST_SECOND);
        if (!sample) {
            break;
        }
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        const auto *data = reinterpret_cast<const int16_t *>(map.data);
        const size_t count = map.size / 2;
        if (skipped < 4800) {
            skipped += count;
        } else {
            samples.insert(samples.end(), data, data + count);
        }
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return samples;
}

// How much of the signal is one frequency: the share of each 40 ms block's energy in the five
// DFT bins (25 Hz apart) around it, averaged over the blocks; and the RMS level. A band rather
// than one bin, so that a block the playout spliced (a phase jump where a loaded machine made it
// resynchronise) still reads as the tone it holds, while another tone or noise does not.
struct Tone {
    double share = 0;
    double rms = 0;
};
Tone measure(const std::vector<int16_t> &samples, double frequency)
{
    constexpr size_t kBlock = 1920;
    constexpr double kBinHz = 48000.0 / kBlock;
    const int centre = static_cast<int>(std::lround(frequency / kBinHz));
    // Goertzel's power at one bin of a block.
    const auto power = [](const int16_t *block, int bin) {
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * bin / kBlock);
        double s1 = 0;
        double s2 = 0;
        for (size_t i = 0; i < kBlock; ++i) {
            const double s = block[i] / 32768.0 + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    };
    double shares = 0;
    int blocks = 0;
    double energy = 0;
    for (size_t start = 0; start + kBlock <= samples.size(); start += kBlock) {
        const int16_t *block = samples.data() + start;
        double blockEnergy = 0;
        for (size_t i = 0; i < kBlock; ++i) {
            const double x = block[i] / 32768.0;
            blockEnergy += x * x;
        }
        double band = 0;
        for (int bin = centre - 2; bin <= centre + 2; ++bin) {
            band += power(block, bin);
        }
        shares += blockEnergy > 0 ? std::min(1.0, 2 * band / (kBlock * blockEnergy)) : 0;
        energy += blockEnergy;
        ++blocks;
    }
    if (blocks == 0) {
        return {};
    }
    return {shares / blocks, std::sqrt(energy / (blocks * kBlock))};
}

std::optional<MediaErrorKind> openFailure(MediaEngine &engine, AudioCaptureOptions options)
{
    try {
        awaitResult(engine.createMicrophoneTrack(options));
    } catch (const MediaError &error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(MediaEngineAudio, TheSineIsCapturedSentPlayedAndMeasuredAtTheSinksMonitor)
{
    SoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.startupError().toStdString();
    ASSERT_TRUE(server.plugLiveSine());
    // Two clients, each with its engine (and its own playout and echo canceller).
    const auto speakerEngine = makeEngine();
    const auto listenerEngine = makeEngine();
    ASSERT_TRUE(speakerEngine && listenerEngine);

    AudioCaptureOptions options;
    options.deviceId = QString::fromLatin1(SoundServer::kLiveSineSource);
    const auto microphone = awaitResult(speakerEngine->createMicrophoneTrack(options));
    ASSERT_EQ(microphone->readyState(), TrackState::live);
    TrackProbe inputMeter(microphone);

    const auto speaker = speakerEngine->createPeerConnection({});
    const auto listener = listenerEngine->createPeerConnection({});
    (void)speaker->addTrack(microphone, {std::make_shared<MediaStream>(QStringLiteral("voice"))});
    TrackCatcher arrivals(*listener);
    PeerPair pair(speaker, listener);
    pair.negotiate();
    ASSERT_TRUE(pair.waitConnected());
    const auto remote = arrivals.track(MediaKind::audio);
    ASSERT_TRUE(remote);
    TrackProbe heard(remote);
    ASSERT_TRUE(waitUntil([&] { return heard.peakLevel > 0.05 && inputMeter.peakLevel > 0.05; }, 10000))
        << heard.peakLevel << " " << inputMeter.peakLevel;
    EXPECT_GT(remote->audioLevel(), 0.0);

    const Tone playing = measure(recordMonitor(1000), 440);

    EXPECT_GT(playing.share, 0.5) << playing.share;
    EXPECT_GT(playing.rms, 0.01) << playing.rms;

    ASSERT_TRUE(remote->setVolume(0));
    waitUntil([] { return false; }, 400);
    const Tone muted = measure(recordMonitor(600), 440);
    EXPECT_LT(muted.rms, 0.002) << muted.rms;
    EXPECT_GT(heard.peakLevel, 0.05); // the level is what arrives, whatever the volume

    ASSERT_TRUE(remote->setVolume(1));
    waitUntil([] { return false; }, 400);
    const Tone back = measure(recordMonitor(600), 440);
    EXPECT_GT(back.share, 0.5);

    // The microphone is pulled out: its track ends by itself.
    bool ended = false;
    const auto endedWatch = microphone->listenEnded([&] { ended = true; });
    ASSERT_TRUE(server.unplugLiveSine());
    EXPECT_TRUE(waitUntil([&] { return ended; }, 5000));

    awaitResult(speaker->close());
    awaitResult(listener->close());
}

// What a microphone hands its track, kept for measuring (from the capture thread).
class Captured final : public gst::MediaSink {
public:
    void push(GstSample *sample) override
    {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            return;
        }
        const auto *begin = reinterpret_cast<const int16_t *>(map.data);
        const std::lock_guard lock(_mutex);
        _samples.insert(_samples.end(), begin, begin + map.size / sizeof(int16_t));
        gst_buffer_unmap(buffer, &map);
    }
    std::vector<int16_t> take()
    {
        const std::lock_guard lock(_mutex);
        return std::exchange(_samples, {});
    }

private:
    std::mutex _mutex;
    std::vector<int16_t> _samples;
};

// Two microphones on the output's own monitor (an echo path with nothing else in it): the one
// that cancels echo, with the output's reference, hears the voice that plays far below the one
// that does not, however long the output ran before it opened.
TEST(MediaEngineAudio, TheEchoOfTheOutputIsCancelledFromTheMicrophone)
{
    SoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.startupError().toStdString();
    const auto engine = makeEngine(); // GStreamer, as the client starts it
    ASSERT_TRUE(engine);
    const auto poster = std::make_shared<gst::UiPoster>();
    const auto worker = std::make_shared<gst::GstWorker>(poster);
    const auto playout = std::make_shared<gst::AudioPlayout>(worker, QStringLiteral("vantrel_echo_test_probe"));
    const auto voice = SyntheticSource::tone(440, 0.3, true);
    async::Subscription playing = playout->play(voice->track());
    waitUntil([] { return false; }, 1500);

    struct Microphone {
        gst::OpenedMicrophone opened;
        std::shared_ptr<gst::TrackFeed> feed;
        std::shared_ptr<Captured> captured = std::make_shared<Captured>();
    };
    const auto open = [&](bool cancelling) {
        AudioCaptureOptions options;
        options.deviceId = QStringLiteral("vantrel_null.monitor");
        options.echoCancellation = cancelling;
        options.noiseSuppression = false;
        options.autoGainControl = false;
        options.highPassFilter = false;
        Microphone microphone;
        microphone.feed = std::make_shared<gst::TrackFeed>(MediaKind::audio, poster);
        microphone.feed->addSink(microphone.captured);
        microphone.opened = gst::openMicrophone(options, cancelling ? playout->echoProbeName() : QString(), microphone.feed);
        return microphone;
    };
    const Microphone cancelling = open(true);
    const Microphone plain = open(false);
    ASSERT_TRUE(cancelling.opened.pipeline && plain.opened.pipeline);
    // The canceller learns the echo path first.
    waitUntil([] { return false; }, 4000);
    (void)cancelling.captured->take();
    (void)plain.captured->take();
    waitUntil([] { return false; }, 1500);
    const Tone cancelled = measure(cancelling.captured->take(), 440);
    const Tone heard = measure(plain.captured->take(), 440);

    EXPECT_GT(heard.share, 0.5) << heard.share;
    EXPECT_GT(heard.rms, 0.05) << heard.rms;
    EXPECT_LT(cancelled.rms, heard.rms / 4) << cancelled.rms << " against " << heard.rms;

    for (const Microphone *microphone : {&cancelling, &plain}) {
        gst_element_set_state(microphone->opened.pipeline.get(), GST_STATE_NULL);
    }
    playing.cancel();
}

TEST(MediaEngineAudio, AMicrophoneThatCannotBeOpenedFailsAsSuch)
{
    SoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.startupError().toStdString();
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    AudioCaptureOptions missing;
    missing.deviceId = QStringLiteral("no_such_microphone");
    EXPECT_EQ(openFailure(*engine, missing), MediaErrorKind::notFound);
    AudioCaptureOptions plain;
    plain.deviceId = QString::fromLatin1(SoundServer::kSineSource);
    plain.echoCancellation = false;
    plain.noiseSuppression = false;
    plain.autoGainControl = false;
    plain.highPassFilter = false;
    EXPECT_EQ(openFailure(*engine, plain), std::nullopt);
}

// The whole-client tests record the speakers of a client that runs in their own process: while
// they record, that client's event loop (its signalling, its connections' replies) runs on.
TEST(MediaEngineAudio, ThePlayoutIsRecordedWhileTheEventLoopRuns)
{
    SoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.startupError().toStdString();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    const QList<qint16> recorded = server.recordPlayback(600);
    ticker.stop();
    EXPECT_EQ(recorded.size(), SoundServer::kMonitorRate * 600 / 1000) << "the whole window is recorded";
    EXPECT_GE(ticks, 10) << "the event loop ran while the recording was made";
}

// Voices that come and go while others play: each one's mixer input is taken out while the mixer
// runs, hundreds of times, and the one voice left is still heard whole at the sink's monitor.
TEST(MediaEngineAudio, VoicesComeAndGoWhileTheMixerPlays)
{
    SoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.startupError().toStdString();
    const auto engine = makeEngine(); // GStreamer, as the client starts it
    ASSERT_TRUE(engine);
    const auto poster = std::make_shared<gst::UiPoster>();
    const auto worker = std::make_shared<gst::GstWorker>(poster);
    const auto playout = std::make_shared<gst::AudioPlayout>(worker, QStringLiteral("vantrel_churn_probe"));
    const auto steady = SyntheticSource::tone(440, 0.4);
    std::vector<std::unique_ptr<SyntheticSource>> passing;
    for (int i = 0; i < 3; ++i) {
        passing.push_back(SyntheticSource::tone(660 + 110 * i, 0.2));
    }
    async::Subscription steadyPlaying = playout->play(steady->track());
    std::vector<async::Subscription> playing(passing.size());
    // A count of rounds, not a span of time: a slower process churns as often, only for longer.
    for (int round = 0; round < 600; ++round) {
        const size_t which = static_cast<size_t>(round) % passing.size();
        playing[which].cancel();
        playing[which] = playout->play(passing[which]->track());
        waitUntil([] { return false; }, 3 + round % 7);
    }
    for (auto &subscription : playing) {
        subscription.cancel();
    }
    waitUntil([] { return false; }, 400);
    const Tone left = measure(recordMonitor(800), 440);
    EXPECT_GT(left.share, 0.5) << left.share;
    EXPECT_GT(left.rms, 0.01) << left.rms;
    steadyPlaying.cancel();
}

// Each voice reaches the output at its own volume, and a disabled (muted) one not at all, while
// the others play on as they were; an output that rested for want of voices plays the next.
TEST(MediaEngineAudio, EachVoiceAtItsVolumeAndMuteAtTheOutput)
{
    SoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.startupError().toStdString();
    const auto engine = makeEngine(); // GStreamer, as the client starts it
    ASSERT_TRUE(engine);
    const auto poster = std::make_shared<gst::UiPoster>();
    const auto worker = std::make_shared<gst::GstWorker>(poster);
    const auto playout = std::make_shared<gst::AudioPlayout>(worker, QStringLiteral("vantrel_volume_probe"));
    const auto low = SyntheticSource::tone(440, 0.3, true);
    const auto high = SyntheticSource::tone(1000, 0.3, true);
    async::Subscription lowPlaying = playout->play(low->track());
    async::Subscription highPlaying = playout->play(high->track());
    // The strength of each tone at the sink's monitor.
    const auto levels = [] {
        waitUntil([] { return false; }, 300);
        const std::vector<int16_t> samples = recordMonitor(800);
        const QList<qint16> heard(samples.begin(), samples.end());
        return std::pair{vantrel::test::toneLevel(heard, 48000, 440), vantrel::test::toneLevel(heard, 48000, 1000)};
    };
    const auto [lowFull, highFull] = levels();
    ASSERT_GT(lowFull, 0.05);
    ASSERT_GT(highFull, 0.05);

    ASSERT_TRUE(low->track()->setVolume(0.5));
    const auto [lowHalf, highBeside] = levels();
    EXPECT_NEAR(lowHalf / lowFull, 0.5, 0.1) << lowHalf << " of " << lowFull;
    EXPECT_NEAR(highBeside / highFull, 1.0, 0.1) << highBeside << " of " << highFull;

    high->track()->setEnabled(false);
    const auto [lowAlone, highMuted] = levels();
    EXPECT_LT(highMuted, 0.005) << highMuted;
    EXPECT_NEAR(lowAlone / lowFull, 0.5, 0.1) << lowAlone << " of " << lowFull;

    high->track()->setEnabled(true);
    ASSERT_TRUE(low->track()->setVolume(1));
    const auto [lowBack, highBack] = levels();
    EXPECT_NEAR(lowBack / lowFull, 1.0, 0.1);
    EXPECT_NEAR(highBack / highFull, 1.0, 0.1);

    // With no voice the output rests; the next one to play wakes it.
    lowPlaying.cancel();
    highPlaying.cancel();
    waitUntil([] { return false; }, 1500);
    highPlaying = playout->play(high->track());
    const auto [lowGone, highWoken] = levels();
    EXPECT_LT(lowGone, 0.005) << lowGone;
    EXPECT_NEAR(highWoken / highFull, 1.0, 0.1) << highWoken << " of " << highFull;
}

} // namespace

namespace {

// A file's audio decoded as the client's player would, at 48 kHz mono.
std::vector<int16_t> decodeFile(const QString &path)
{
    GError *error = nullptr;
    const QByteArray description = "filesrc name=file ! decodebin ! audioconvert ! audioresample ! "
                                   "audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=sink sync=false";
    GstElement *pipeline = gst_parse_launch(description.constData(), &error);
    if (error) {
        g_error_free(error);
        return {};
    }
    GstElement *file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(file, "location", path.toUtf8().constData(), nullptr);
    gst_object_unref(file);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<int16_t> samples;
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND)) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto *data = reinterpret_cast<const int16_t *>(map.data);
            samples.insert(samples.end(), data, data + map.size / 2);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return samples;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint32 littleEndian32(const QByteArray &bytes, int at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16 |
           quint32(quint8(bytes[at + 3])) << 24;
}

// What a voice note records: the microphone, processed as a call's is, written while it plays as
// WAV (44.1 kHz mono, as the note asks) and as AAC-LC in MP4; a second processed microphone opens
// while a call's holds the echo canceller; a cancelled recording waits for no audio.
TEST(MediaEngineAudio, FilesRecordTheMicrophoneAsItPlays)
{
    SoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.startupError().toStdString();
    ASSERT_TRUE(server.plugLiveSine() && server.setDefaultSource(QString::fromLatin1(SoundServer::kLiveSineSource)));
    const auto engine = makeEngine();
    ASSERT_TRUE(engine);
    QTemporaryDir directory;
    const AudioCaptureOptions processed; // every processing on, echo cancellation included
    const auto call = awaitResult(engine->createMicrophoneTrack(processed));
    const auto note = awaitResult(engine->createMicrophoneTrack(processed));
    ASSERT_EQ(note->readyState(), TrackState::live) << "a second microphone opens beside a call's";

    ASSERT_TRUE(engine->supportsAudioFileFormat(AudioFileFormat::wav));
    const QString wavPath = directory.filePath(QStringLiteral("note.wav"));
    const auto wav = engine->recordAudio(note, wavPath, {});
    awaitResult(wav->waitForAudio());
    waitUntil([] { return false; }, 1500);
    awaitResult(wav->finish());
    const QByteArray bytes = fileBytes(wavPath);
    ASSERT_GE(bytes.size(), 44);
    EXPECT_EQ(bytes.left(4), "RIFF");
    EXPECT_EQ(littleEndian32(bytes, 24), 44100u) << "the note's rate";
    EXPECT_EQ(quint8(bytes[22]), 1) << "mono";
    const double seconds = double(littleEndian32(bytes, 40)) / (44100 * 2);
    EXPECT_NEAR(seconds, 1.5, 0.5) << "as long as it recorded";
    const Tone inWav = measure(decodeFile(wavPath), 440);
    EXPECT_GT(inWav.share, 0.5) << inWav.share;
    EXPECT_EQ(note->readyState(), TrackState::live) << "finishing the file leaves the microphone";

    if (engine->supportsAudioFileFormat(AudioFileFormat::aacLc)) {
        const QString m4aPath = directory.filePath(QStringLiteral("note.m4a"));
        AudioFileOptions aac;
        aac.format = AudioFileFormat::aacLc;
        const auto m4a = engine->recordAudio(call, m4aPath, aac);
        awaitResult(m4a->waitForAudio());
        waitUntil([] { return false; }, 1000);
        awaitResult(m4a->finish());
        EXPECT_EQ(fileBytes(m4aPath).mid(4, 4), "ftyp");
        const std::vector<int16_t> decoded = decodeFile(m4aPath);
        EXPECT_NEAR(double(decoded.size()) / 48000, 1.0, 0.5);
        const Tone inAac = measure(decoded, 440);
        EXPECT_GT(inAac.share, 0.5) << inAac.share;
    }

    const auto dropped = engine->recordAudio(note, directory.filePath(QStringLiteral("dropped.wav")), {});
    dropped->cancel();
    EXPECT_THROW(awaitResult(dropped->waitForAudio()), MediaError);
    EXPECT_THROW((void)engine->recordAudio(note, directory.filePath(QStringLiteral("missing/folder/note.wav")), {}), MediaError);
    call->stop();
    note->stop();
}

} // namespace
