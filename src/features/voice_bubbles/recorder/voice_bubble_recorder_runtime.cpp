/*
 * Runs the microphone recorder through one serial queue, so that starts, stops and discards reach
 * it in the order they were asked for. An accepted start creates an owner token; its queued work
 * compares that token with the current one and ends as cancelled once they differ. The start fills
 * in the file, the type and the start time, the stop builds the draft from them, and a finished
 * stop or a discard clears them and deletes the file. When a cancel fails, the recorder is
 * released for good and later starts are refused.
 */
#include "features/voice_bubbles/recorder/voice_bubble_recorder_runtime.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/conference_room.h"
#include "core/livekit/voice_runtime_failures.h"
#include "core/network/api_failure.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_files.h"
#include "features/voice_bubbles/domain/voice_bubble_failures.h"
#include "platform/media/audio_recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace {

[[noreturn]] void cancelled()
{
    throw voiceBubbleFailure(VoiceBubbleFailure::recordingCancelled);
}

void deleteTempFile(const QString &path)
{
    QFile::remove(path); // a file that is gone or cannot be removed is no failure
}

// The recording's file in the system's temporary folder, named after the start in microseconds,
// and created here so that it is this recording's alone: another client on the machine that
// starts in the same microsecond takes the next one, instead of both writing (and then deleting)
// the same file, which lost one of the two notes as empty.
QString claimTempPath(const QString &extension)
{
    const QDir folder(QDir::tempPath());
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    QString path;
    // Up to 64 consecutive numbers are tried: a start at 1000 goes through 1000 to 1063 before
    // giving up.
    for (qint64 micros = now.count(), tries = 0; tries < 64; ++micros, ++tries) {
        path = folder.filePath(QStringLiteral("vantrel-voice-bubble-%1.%2").arg(micros).arg(extension));
        QFile claim(path);
        // NewOnly makes the open fail on an existing file, so checking for the name and taking it
        // are one step.
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
    }
    return path; // a folder that takes no file: the recorder's own start fails on it
}

// A platform error as the microphone failure of its class.
ApiFailure microphoneFailureOf(const std::exception_ptr &error)
{
    // An error that is not an AudioRecorderError is classified as it came.
    std::exception_ptr classified = error;
    try {
        std::rethrow_exception(error);
    } catch (const AudioRecorderError &platform) {
        classified = std::make_exception_ptr(ConferencePlatformError(QString::fromStdString(platform.code())));
    } catch (...) {
    }
    return voiceBubbleMicrophoneFailure(voiceMicrophoneFailure(classified));
}

// Takes the place of a queued operation whose runtime is gone: it touches no member and ends with
// the cancelled failure.
template <typename T>
QCoro::Task<T> cancelledTask()
{
    cancelled();
    if constexpr (!std::is_void_v<T>)
        co_return T();
}

} // namespace

// The recorder is held as a shared pointer, so that a coroutine still waiting on it can keep it
// alive after this object has been destroyed.
VoiceBubbleRecorderRuntime::VoiceBubbleRecorderRuntime(std::shared_ptr<async::Scheduler> scheduler,
                                                       RecorderFactory createRecorder)
    : _scheduler(std::move(scheduler))
    , _recorder(createRecorder ? createRecorder() : createQtAudioRecorder())
{
}

// The two flags live outside the object, so work that resumes later can still read them. A release
// that has already begun is not started a second time.
VoiceBubbleRecorderRuntime::~VoiceBubbleRecorderRuntime()
{
    *_alive = false;
    *_disposed = true;
    if (_tempPath)
        deleteTempFile(*_tempPath);
    // The recorder finishes its own release; it is shared with the queued work that still holds it.
    if (!_nativeRelease)
        async::spawn([](std::shared_ptr<AudioRecorder> recorder) -> QCoro::Task<void> {
            (void)co_await async::attempt(recorder->dispose());
        }(_recorder));
}

// Reads members, so after a wait the caller has to check its copy of _alive first.
void VoiceBubbleRecorderRuntime::ensureCurrent(const OwnerPtr &owner) const
{
    if (!isCurrent(owner))
        cancelled();
}

// Neither deletes the file nor touches _owner. The path is lost here, so callers copy it
// beforehand to delete the file afterwards.
void VoiceBubbleRecorderRuntime::clearMetadata()
{
    _tempPath.reset();
    _mimeType.reset();
    _started = false;
    _pendingStop.reset();
    _stopOwner.reset();
}

async::SharedFuture<void> VoiceBubbleRecorderRuntime::start(std::int64_t requestedDurationMs)
{
    async::SharedFuture<void> result = [&]() -> async::SharedFuture<void> {
        if (requestedDurationMs < kVoiceBubbleMinDurationMs || requestedDurationMs > kVoiceBubbleMaxDurationMs)
            return async::SharedFuture<void>::failed(
                std::make_exception_ptr(voiceBubbleFailure(VoiceBubbleFailure::durationInvalid)));
        if (*_disposed)
            return async::SharedFuture<void>::failed(
                std::make_exception_ptr(voiceBubbleFailure(VoiceBubbleFailure::recordingCancelled)));
        // The owner is set from the accepted start until that start fails, its stop finishes or it
        // is discarded, so a start that is still queued already counts as busy.
        if (_owner)
            return async::SharedFuture<void>::failed(
                std::make_exception_ptr(voiceBubbleFailure(VoiceBubbleFailure::recorderBusy)));
        // The token carries no data; only its address matters, which tells this recording from an
        // earlier or later one.
        auto owner = std::make_shared<const Owner>();
        _owner = owner;
        _requestedMs = requestedDurationMs;
        const auto alive = _alive;
        async::SharedFuture<void> queued = _operations.enqueue<void>([this, alive, owner]() -> QCoro::Task<void> {
            if (!*alive)
                return cancelledTask<void>();
            return runStart(owner);
        });
        // Only an accepted start is the one a checkpoint waits for: a refused one (busy while a
        // note records) must not make the checkpoint drop that note.
        _lastStart = queued;
        return queued;
    }();
    return result;
}

QCoro::Task<void> VoiceBubbleRecorderRuntime::runStart(OwnerPtr owner)
{
    // Copies kept in the coroutine: after a wait the object may be gone, and these must still be
    // usable then.
    const auto alive = _alive;
    const auto recorder = _recorder;
    const auto scheduler = _scheduler;
    const auto attempt = [&]() -> QCoro::Task<void> {
        ensureCurrent(owner);
        const bool allowed = co_await recorder->hasPermission();
        // Checked before ensureCurrent, which would read members of a destroyed object.
        if (!*alive)
            cancelled();
        ensureCurrent(owner);
        if (!allowed)
            throw voiceBubbleMicrophoneFailure(VoiceMicrophoneFailure::denied);
        AudioRecorder::Encoder encoder;
        // WAV comes first; measure() can cut only a WAV recording to the length kept.
        if (recorder->supportsEncoder(AudioRecorder::Encoder::wav))
            encoder = AudioRecorder::Encoder::wav;
        else if (recorder->supportsEncoder(AudioRecorder::Encoder::aacLc))
            encoder = AudioRecorder::Encoder::aacLc;
        else
            throw voiceBubbleFailure(VoiceBubbleFailure::encoderUnavailable);
        const bool wav = encoder == AudioRecorder::Encoder::wav;
        // Both are set before the recorder starts, so that the clean-up after a failed start finds
        // the file to delete.
        _mimeType = wav ? QStringLiteral("audio/wav") : QStringLiteral("audio/mp4");
        _tempPath = claimTempPath(wav ? QStringLiteral("wav") : QStringLiteral("m4a"));
        // A start given up on is cancelled by the clean-up below, which ends the recorder's own wait.
        const AudioRecorder::Configuration configuration{.encoder = encoder};
        // After 8000 ms the wait ends with a platform error, which passes through
        // microphoneFailureOf below like one raised by the recorder itself.
        co_await async::withTimeout(*scheduler, recorder->start(configuration, *_tempPath), startBound, [] {
            return std::make_exception_ptr(
                AudioRecorderError("NotReadableError", "The microphone opened but brought no audio."));
        });
        if (!*alive)
            cancelled();
        ensureCurrent(owner);
        // Set only once the recorder has confirmed the start: with a confirmation at 1000 ms on
        // the scheduler's clock, elapsedMs() gives 3200 at 4200 ms.
        _started = true;
        _startedAt = scheduler->monotonicNow();
    };
    auto outcome = co_await async::attempt<ApiFailure>(attempt());
    if (outcome.succeeded() || !*alive) {
        outcome.rethrowIfFailed();
        co_return;
    }
    // When the owner has changed, a discard or dispose took it away and its own queued operation
    // does the cleaning up. Here a failed clean-up is ignored, so that the caller learns why the
    // start failed.
    if (_owner == owner) {
        _owner.reset();
        (void)co_await async::attempt(discardCurrent());
    }
    // Failures already in the caller's form pass unchanged; only the others are classified as
    // microphone failures.
    if (const ApiFailure *failure = outcome.failure())
        throw *failure;
    throw microphoneFailureOf(outcome.error());
}

async::SharedFuture<VoiceBubbleAudioFileDraftPtr> VoiceBubbleRecorderRuntime::stop()
{
    return stopForOwner(false);
}

QCoro::Task<VoiceBubbleAudioFileDraftPtr> VoiceBubbleRecorderRuntime::stopForCheckpoint()
{
    const auto alive = _alive;
    if (_lastStart) {
        // A copy, since another accepted start may replace _lastStart during the wait.
        const async::SharedFuture<void> started = *_lastStart;
        co_await started; // its failure is the checkpoint's
        if (!*alive)
            cancelled();
    }
    const async::SharedFuture<VoiceBubbleAudioFileDraftPtr> stopped = stopForOwner(true);
    co_return co_await stopped;
}

async::SharedFuture<VoiceBubbleAudioFileDraftPtr> VoiceBubbleRecorderRuntime::stopForOwner(bool checkpoint)
{
    using Future = async::SharedFuture<VoiceBubbleAudioFileDraftPtr>;
    const OwnerPtr owner = _owner;
    if (*_disposed)
        return Future::failed(std::make_exception_ptr(voiceBubbleFailure(VoiceBubbleFailure::recordingCancelled)));
    if (!owner)
        return Future::failed(std::make_exception_ptr(voiceBubbleFailure(VoiceBubbleFailure::recorderNotStarted)));
    // The owner is compared as well, because a pending stop of a discarded recording may still be
    // stored when a new one is stopped.
    if (_pendingStop && _stopOwner == owner)
        return *_pendingStop; // a second stop joins the first
    // Marked pending before the operation may run: it may finish before enqueue returns.
    async::SharedPromise<VoiceBubbleAudioFileDraftPtr> settled;
    _stopOwner = owner;
    _pendingStop = settled.future();
    const auto alive = _alive;
    // The recording ends when its stop is asked for (or at the length asked for, when the stop
    // comes late): audio the recorder still takes while the stop waits its turn is not kept.
    const std::int64_t kept = std::min(elapsedMs(), _requestedMs);
    // The kept length is fixed before queueing: with 5000 ms asked for, a stop at 3200 ms keeps
    // 3200 and one at 5400 ms keeps 5000, however long the queue takes.
    Future stopping = _operations.enqueue<VoiceBubbleAudioFileDraftPtr>(
        [this, alive, owner, checkpoint, kept]() -> QCoro::Task<VoiceBubbleAudioFileDraftPtr> {
            if (!*alive)
                return cancelledTask<VoiceBubbleAudioFileDraftPtr>();
            return runStop(owner, checkpoint, kept);
        });
    stopping.onSettled([settled, stopping]() mutable {
        if (stopping.hasFailed())
            settled.reject(stopping.failure());
        else
            settled.resolve(stopping.result());
    });
    // Not read back from _pendingStop, which the operation may already have cleared if it finished
    // within enqueue.
    return settled.future();
}

QCoro::Task<VoiceBubbleAudioFileDraftPtr> VoiceBubbleRecorderRuntime::runStop(OwnerPtr owner, bool checkpoint,
                                                                              std::int64_t keptMs)
{
    const auto alive = _alive;
    const auto recorder = _recorder;
    ensureCurrent(owner);
    if (!_tempPath || !_started || !_mimeType)
        throw voiceBubbleFailure(VoiceBubbleFailure::recorderNotStarted);
    // Taken before the native stop, so the time that call needs is not counted; measure() uses it
    // when the audio gives no length.
    const std::int64_t elapsed = elapsedMs();
    const QString path = *_tempPath;
    auto stopped = co_await async::attempt(recorder->stop());
    if (!*alive)
        cancelled();
    if (stopped.failed()) {
        // Not stopped: cancel it; when even that fails the recorder is released for good.
        auto cancel = co_await async::attempt(recorder->cancel());
        if (!*alive)
            cancelled();
        if (cancel.failed()) {
            terminallyDisposeNative();
            cancel.rethrowIfFailed();
        }
    }
    // From here the recorder counts as stopped, on success and failure alike.
    const auto readWritten = [&]() -> QCoro::Task<VoiceBubbleAudioFileDraftPtr> {
        // A failed stop is thrown inside this coroutine, so that it is caught below and the
        // clean-up still runs before the caller sees it.
        stopped.rethrowIfFailed();
        ensureCurrent(owner);
        const std::optional<QString> written = stopped.value();
        // Compared as files rather than as text, so another spelling of the same path is accepted.
        // A recorder that names no file is taken to have used the given one.
        if (written && QFileInfo(*written) != QFileInfo(path))
            throw voiceBubbleFailure(VoiceBubbleFailure::recorderFileUnexpected);
        co_return co_await measure(owner, checkpoint, elapsed, keptMs);
    };
    QCoro::Task<VoiceBubbleAudioFileDraftPtr> reading = readWritten();
    auto measured = co_await async::attempt(std::move(reading));
    if (!*alive)
        cancelled();
    // After a discard during the wait, _owner may already belong to a new start, which must not
    // lose it. That start is still queued behind this stop, so the file and type cleared next are
    // not its own.
    if (_owner == owner)
        _owner.reset();
    clearMetadata();
    deleteTempFile(path);
    co_return std::move(measured).value();
}

QCoro::Task<VoiceBubbleAudioFileDraftPtr> VoiceBubbleRecorderRuntime::measure(OwnerPtr owner, bool checkpoint,
                                                                              std::int64_t elapsedMs, std::int64_t keptMs)
{
    const QString path = *_tempPath;
    const QString mimeType = *_mimeType;
    QFile file(path);
    // An oversized file is refused by its size, before it is read into memory.
    if (file.size() > kVoiceBubbleAudioMaxBytes)
        throw voiceBubbleFailure(VoiceBubbleFailure::durationUnavailable);
    ensureCurrent(owner);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // A file that could not be opened ends here too, as the bytes then stay empty.
    if (bytes.isEmpty())
        throw voiceBubbleFailure(VoiceBubbleFailure::recordingEmpty);
    // Cut before the length is read, so that the draft's duration and size describe the audio
    // kept.
    if (mimeType == u"audio/wav")
        bytes = voiceBubbleWavCutAfter(std::move(bytes), keptMs);
    std::optional<std::int64_t> duration = encodedVoiceBubbleDurationMs(bytes, mimeType, checkpoint);
    // An ordinary stop needs a length from the audio; a checkpoint falls back to the clock rather
    // than losing the note.
    if (!duration) {
        if (!checkpoint)
            throw voiceBubbleFailure(VoiceBubbleFailure::durationUnavailable);
        duration = elapsedMs;
    }
    auto draft = std::make_shared<VoiceBubbleAudioFileDraft>();
    draft->fileName = QFileInfo(path).fileName();
    draft->mimeType = mimeType;
    // The size has to be taken before the bytes are moved into the draft.
    draft->sizeBytes = bytes.size();
    draft->durationMs = *duration;
    draft->bytes = std::move(bytes);
    co_return draft;
}

async::SharedFuture<void> VoiceBubbleRecorderRuntime::discard()
{
    if (*_disposed) {
        // After a failed cancel there may be no disposal, only the release to wait for.
        if (_disposal)
            return *_disposal;
        if (_nativeRelease)
            return *_nativeRelease;
        return async::SharedFuture<void>::ready();
    }
    _owner.reset(); // a queued start or stop of it ends as cancelled
    const auto alive = _alive;
    // With the owner already dropped, a new start is accepted at once and waits its turn behind
    // this clean-up.
    return _operations.enqueue<void>([this, alive]() -> QCoro::Task<void> {
        if (!*alive)
            return []() -> QCoro::Task<void> { co_return; }();
        return discardCurrent();
    });
}

QCoro::Task<void> VoiceBubbleRecorderRuntime::discardCurrent()
{
    const auto alive = _alive;
    const auto recorder = _recorder;
    const std::optional<QString> path = _tempPath;
    auto cancel = co_await async::attempt(recorder->cancel());
    if (!*alive)
        co_return;
    // The file is left to releaseNative(), which deletes it once the recorder has let go.
    if (cancel.failed()) {
        terminallyDisposeNative();
        cancel.rethrowIfFailed();
    }
    clearMetadata();
    if (path)
        deleteTempFile(*path);
}

async::SharedFuture<void> VoiceBubbleRecorderRuntime::dispose()
{
    *_disposed = true;
    _owner.reset();
    if (_disposal)
        return *_disposal;
    const auto alive = _alive;
    // Queued, so the release waits for a native call in progress. Repeated calls share this one
    // future.
    _disposal = _operations.enqueue<void>([this, alive]() -> QCoro::Task<void> {
        if (!*alive)
            return []() -> QCoro::Task<void> { co_return; }();
        // The object and the flag are passed as parameters because the coroutine keeps those in
        // its frame, while the captures of this temporary lambda are gone after the first
        // suspension.
        return [](VoiceBubbleRecorderRuntime *self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
            if (self->_nativeRelease) {
                const async::SharedFuture<void> released = *self->_nativeRelease;
                co_await released;
                co_return;
            }
            // A failed discard does not prevent the release; its failure is reported only after
            // the release has completed.
            auto discarded = co_await async::attempt(self->discardCurrent());
            if (!*alive)
                co_return;
            const async::SharedFuture<void> released = self->terminallyDisposeNative();
            co_await released;
            discarded.rethrowIfFailed();
        }(this, alive);
    });
    return *_disposal;
}

// Refuses further starts before the release begins. The release is started once, so dispose()
// after a failed cancel receives the same future.
async::SharedFuture<void> VoiceBubbleRecorderRuntime::terminallyDisposeNative()
{
    *_disposed = true;
    _owner.reset();
    if (!_nativeRelease)
        _nativeRelease = async::SharedFuture<void>::fromTask(releaseNative());
    return *_nativeRelease;
}

QCoro::Task<void> VoiceBubbleRecorderRuntime::releaseNative()
{
    const auto alive = _alive;
    const auto recorder = _recorder;
    // If this fails, the path stays stored and the destructor deletes the file.
    co_await recorder->dispose();
    if (!*alive)
        co_return;
    const std::optional<QString> path = _tempPath;
    clearMetadata();
    if (path)
        deleteTempFile(*path);
}
