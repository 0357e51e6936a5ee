// The recorder runtime on Qt Multimedia, recording the 440 Hz sine source of a sound server of the
// test's own: the draft's length is read from the written file, its samples are the tone, the
// temporary file is gone; and the runtime's refusals. One sound server for the process: Qt
// Multimedia connects to a sound server once.

#include "core/network/api_failure.h"
#include "base/async/qt_scheduler.h"
#include "base/async/virtual_scheduler.h"
#include "features/voice_bubbles/recorder/voice_bubble_recorder_runtime.h"
#include "platform/media/audio_recorder.h"
#include "support/async_wait.h"
#include "support/loaded_libraries.h"
#include "support/sound_server.h"

#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

template <typename T>
QString failureCode(async::SharedFuture<T> future)
{
    try {
        (void)awaitResult([](async::SharedFuture<T> f) -> QCoro::Task<void> { (void)co_await f; }(future));
    } catch (const ApiFailure &failure) {
        return failure.code();
    }
    return QStringLiteral("(none)");
}

void awaitFuture(async::SharedFuture<void> future)
{
    awaitResult([](async::SharedFuture<void> f) -> QCoro::Task<void> { co_await f; }(std::move(future)));
}

VoiceBubbleAudioFileDraftPtr awaitDraft(async::SharedFuture<VoiceBubbleAudioFileDraftPtr> future)
{
    return awaitResult(
        [](async::SharedFuture<VoiceBubbleAudioFileDraftPtr> f) -> QCoro::Task<VoiceBubbleAudioFileDraftPtr> {
            co_return co_await f;
        }(std::move(future)));
}

// The root mean square of 16-bit PCM after the 44-byte header, over full scale.
double levelOf(const QByteArray &wav)
{
    const auto *samples = reinterpret_cast<const qint16 *>(wav.constData() + 44);
    const qsizetype count = (wav.size() - 44) / 2;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count > 0 ? std::sqrt(sum / count) / 32768.0 : 0;
}

// The recordings' temporary folder for one test: other tests' clients record into the shared
// one at the same time, and their files would count here.
class OwnTemporaryFolder final {
public:
    OwnTemporaryFolder() : _previous(qgetenv("TMPDIR")) { qputenv("TMPDIR", _folder.path().toLocal8Bit()); }
    ~OwnTemporaryFolder()
    {
        if (_previous.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", _previous);
    }
    OwnTemporaryFolder(const OwnTemporaryFolder &) = delete;
    OwnTemporaryFolder &operator=(const OwnTemporaryFolder &) = delete;

private:
    QTemporaryDir _folder;
    QByteArray _previous;
};

QStringList leftoverFiles()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("vantrel-voice-bubble-*")}, QDir::Files);
}

TEST(VoiceBubbleRecorderRuntime, RecordsTheSineSourceAndMeasuresTheWrittenFile)
{
    if (!vantrel::test::SoundServer::installed())
        GTEST_SKIP() << "pulseaudio is not installed; scripts/setup installs it";
    vantrel::test::SoundServer server;
    ASSERT_TRUE(server.isRunning()) << server.startupError().toStdString();
    ASSERT_TRUE(waitUntil(
        [] { return QMediaDevices::defaultAudioInput().id() == vantrel::test::SoundServer::kSineSource; }, 10000));
    const OwnTemporaryFolder folder;
    const QStringList before = leftoverFiles();

    VoiceBubbleRecorderRuntime runtime(std::make_shared<async::QtScheduler>());
    EXPECT_FALSE(vantrel::test::isSharedLibraryLoaded("libvantrel_audio_engine")) << "a runtime loads no recorder yet";
    EXPECT_EQ(failureCode(runtime.stop()), "VOICE_BUBBLE_RECORDER_NOT_STARTED");
    EXPECT_EQ(failureCode(runtime.start(2999)), "VOICE_BUBBLE_AUDIO_DURATION_INVALID");
    EXPECT_EQ(failureCode(runtime.start(15001)), "VOICE_BUBBLE_AUDIO_DURATION_INVALID");

    awaitFuture(runtime.start(3000));
    ASSERT_TRUE(runtime.isRecording());
    EXPECT_TRUE(vantrel::test::isSharedLibraryLoaded("libvantrel_audio_engine")) << "the first recording loaded it";
    EXPECT_EQ(failureCode(runtime.start(3000)), "VOICE_BUBBLE_RECORDER_BUSY");
    EXPECT_EQ(leftoverFiles().size(), before.size() + 1);
    // The last fragment of the source arrives up to 40 ms late.
    waitUntil([&] { return runtime.elapsedMs() >= 3040; }, 5000);
    const VoiceBubbleAudioFileDraftPtr draft = awaitDraft(runtime.stop());
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->mimeType, "audio/wav");
    EXPECT_NEAR(double(draft->durationMs), 3000.0, 100.0);
    ASSERT_TRUE(draft->bytes);
    EXPECT_EQ(draft->sizeBytes, draft->bytes->size());
    EXPECT_TRUE(draft->fileName.startsWith(QStringLiteral("vantrel-voice-bubble-")));
    EXPECT_GT(levelOf(*draft->bytes), 0.05) << "the sine source is audible in the file";
    EXPECT_EQ(leftoverFiles(), before) << "the temporary file never outlives the stop";
    EXPECT_FALSE(runtime.isRecording());

    // A note kept at a shutdown may be shorter than 3 s; an ordinary stop refuses it.
    awaitFuture(runtime.start(8000));
    waitUntil([&] { return runtime.elapsedMs() >= 1000; }, 5000);
    const VoiceBubbleAudioFileDraftPtr kept = awaitResult(runtime.stopForCheckpoint());
    ASSERT_TRUE(kept);
    EXPECT_NEAR(double(kept->durationMs), 1000.0, 150.0);
    awaitFuture(runtime.start(8000));
    waitUntil([&] { return runtime.elapsedMs() >= 500; }, 5000);
    EXPECT_EQ(failureCode(runtime.stop()), "VOICE_BUBBLE_AUDIO_DURATION_INVALID");
    EXPECT_EQ(leftoverFiles(), before);

    // A discarded recording leaves nothing; after disposal nothing starts.
    awaitFuture(runtime.start(8000));
    awaitFuture(runtime.discard());
    EXPECT_FALSE(runtime.isRecording());
    EXPECT_EQ(leftoverFiles(), before);
    awaitFuture(runtime.dispose());
    EXPECT_EQ(failureCode(runtime.start(3000)), "VOICE_BUBBLE_OPERATION_CANCELLED");
    EXPECT_EQ(failureCode(runtime.stop()), "VOICE_BUBBLE_OPERATION_CANCELLED");
}

} // namespace

// A microphone that opens and never brings audio: the start waits no longer than its bound and
// fails as a device that cannot be read; the recorder is cancelled (its own wait ends), the
// discard queued behind the start runs, and the next start is taken.
class SilentMicrophone final : public AudioRecorder {
public:
    explicit SilentMicrophone(int &cancels) : _cancels(cancels) {}
    QCoro::Task<bool> hasPermission() override { co_return true; }
    bool supportsEncoder(Encoder encoder) const override { return encoder == Encoder::wav; }
    QCoro::Task<void> start(Configuration, QString) override
    {
        if (_silent) {
            _waiting.emplace();
            const async::SharedFuture<void> waited = _waiting->future();
            co_await waited;
        }
    }
    QCoro::Task<std::optional<QString>> stop() override { co_return std::nullopt; }
    QCoro::Task<void> cancel() override
    {
        ++_cancels;
        _silent = false;
        if (_waiting)
            std::exchange(_waiting, std::nullopt)->reject(std::make_exception_ptr(AudioRecorderError("NotReadableError", "dropped")));
        co_return;
    }
    QCoro::Task<void> dispose() override { co_return; }

private:
    int &_cancels;
    bool _silent = true;
    std::optional<async::SharedPromise<void>> _waiting;
};

TEST(VoiceBubbleRecorderRuntime, AMicrophoneThatBringsNoAudioFailsAsUnreadableAfterTheBound)
{
    const OwnTemporaryFolder folder;
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    int cancels = 0;
    VoiceBubbleRecorderRuntime runtime(scheduler, [&cancels] { return std::make_unique<SilentMicrophone>(cancels); });
    const async::SharedFuture<void> started = runtime.start(8000);
    const async::SharedFuture<void> discarded = runtime.discard();
    scheduler->advance(VoiceBubbleRecorderRuntime::startBound - async::Millis(1));
    EXPECT_FALSE(started.isReady()) << "the device is given its time";
    EXPECT_FALSE(discarded.isReady()) << "behind the start";

    const async::SharedFuture<void> second = [&] {
        scheduler->advance(async::Millis(1));
        return runtime.start(8000);
    }();
    scheduler->runMicrotasks();
    ASSERT_TRUE(started.isReady());
    EXPECT_EQ(failureCode(started), "VOICE_BUBBLE_MIC_DEVICE_BUSY");
    EXPECT_TRUE(discarded.isReady()) << "nothing queued behind the start stalls";
    EXPECT_EQ(cancels, 1) << "the recorder's own wait was ended";
    scheduler->runMicrotasks();
    EXPECT_TRUE(second.isReady() && !second.hasFailed()) << "the next start is taken";
    EXPECT_TRUE(runtime.isRecording());
}


// A microphone whose audio keeps coming until its stop is handled: on stop it writes `heardMs` of
// 8 kHz mono PCM as the file, however long ago the stop was asked for.
class LateStoppingMicrophone final : public AudioRecorder {
public:
    explicit LateStoppingMicrophone(std::int64_t heardMs) : _heardMs(heardMs) {}
    QCoro::Task<bool> hasPermission() override { co_return true; }
    bool supportsEncoder(Encoder encoder) const override { return encoder == Encoder::wav; }
    QCoro::Task<void> start(Configuration, QString path) override
    {
        _path = path;
        co_return;
    }
    QCoro::Task<std::optional<QString>> stop() override
    {
        const quint32 data = quint32(_heardMs * 16);
        QByteArray wav(44, '\0');
        const auto put = [&wav](int at, quint32 value, int width) {
            for (int i = 0; i < width; ++i)
                wav[at + i] = char((value >> (8 * i)) & 0xFF);
        };
        wav.replace(0, 4, "RIFF");
        put(4, 36 + data, 4);
        wav.replace(8, 8, "WAVEfmt ");
        put(16, 16, 4);
        put(20, 1, 2);
        put(22, 1, 2);
        put(24, 8000, 4);
        put(28, 16000, 4);
        put(32, 2, 2);
        put(34, 16, 2);
        wav.replace(36, 4, "data");
        put(40, data, 4);
        wav.append(QByteArray(qsizetype(data), '\x10'));
        QFile file(_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
            throw AudioRecorderError("UnknownError", "not written");
        co_return _path;
    }
    QCoro::Task<void> cancel() override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }

private:
    std::int64_t _heardMs;
    QString _path;
};

// The note ends where its stop was asked for, or at the length asked for when the stop came late:
// what the microphone still brought while the stop waited its turn is cut off, so a busy machine
// neither lengthens a note nor takes an auto-stopped 15 s note past the limit.
TEST(VoiceBubbleRecorderRuntime, ANoteKeepsNoAudioFromAfterItsStopWasAskedFor)
{
    struct Case {
        const char *name;
        std::int64_t requested;
        std::int64_t stoppedAt;
        std::int64_t heard;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"an auto-stop that fired late", 15000, 15080, 15240, 15000},
        {"a stop the recorder handled late", 8000, 4000, 4130, 4000},
        {"audio still on its way at the stop", 8000, 4000, 3900, 3900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OwnTemporaryFolder folder;
        auto scheduler = std::make_shared<async::VirtualScheduler>();
        VoiceBubbleRecorderRuntime runtime(scheduler, [&c] { return std::make_unique<LateStoppingMicrophone>(c.heard); });
        const async::SharedFuture<void> started = runtime.start(c.requested);
        scheduler->runMicrotasks();
        ASSERT_TRUE(started.isReady() && !started.hasFailed());
        scheduler->advance(async::Millis(c.stoppedAt));
        EXPECT_EQ(runtime.elapsedMs(), c.stoppedAt);
        const async::SharedFuture<VoiceBubbleAudioFileDraftPtr> stopped = runtime.stop();
        scheduler->advance(async::Millis(500)); // the recorder's stop takes its time
        scheduler->runMicrotasks();
        ASSERT_TRUE(stopped.isReady());
        ASSERT_FALSE(stopped.hasFailed()) << failureCode(stopped).toStdString();
        const VoiceBubbleAudioFileDraftPtr draft = stopped.result();
        EXPECT_EQ(draft->durationMs, c.expected);
        ASSERT_TRUE(draft->bytes);
        EXPECT_EQ(draft->bytes->size(), 44 + c.expected * 16) << "the sizes in the header and the bytes agree";
        EXPECT_EQ(draft->sizeBytes, draft->bytes->size());
    }
}

// Two recordings that start in the same instant (two clients on one machine) each write a file of
// their own: sharing one, the first stop's clean-up deleted the file the other was still writing,
// and that note was lost as empty.
TEST(VoiceBubbleRecorderRuntime, RecordingsStartedAtOnceEachWriteTheirOwnFile)
{
    const OwnTemporaryFolder folder;
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    VoiceBubbleRecorderRuntime first(scheduler, [] { return std::make_unique<LateStoppingMicrophone>(3500); });
    VoiceBubbleRecorderRuntime second(scheduler, [] { return std::make_unique<LateStoppingMicrophone>(3500); });
    const async::SharedFuture<void> starts[] = {first.start(8000), second.start(8000)};
    scheduler->runMicrotasks();
    for (const auto &started : starts)
        ASSERT_TRUE(started.isReady() && !started.hasFailed());
    EXPECT_EQ(leftoverFiles().size(), 2);

    scheduler->advance(async::Millis(3500));
    const async::SharedFuture<VoiceBubbleAudioFileDraftPtr> stops[] = {first.stop(), second.stop()};
    scheduler->runMicrotasks();
    QStringList names;
    for (const auto &stopped : stops) {
        ASSERT_TRUE(stopped.isReady());
        ASSERT_FALSE(stopped.hasFailed()) << failureCode(stopped).toStdString();
        EXPECT_EQ(stopped.result()->durationMs, 3500);
        names << stopped.result()->fileName;
    }
    EXPECT_NE(names[0].toStdString(), names[1].toStdString());
    EXPECT_TRUE(leftoverFiles().isEmpty());
}
