#pragma once

#include "base/async/scheduler.h"
#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_file_draft.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AudioRecorder;

// Records one voice note at a time from the microphone into a temporary file and, once stopped,
// turns it into a draft whose length is read from the encoded audio, not from a clock; the file
// is deleted right after it was read. A WAV recording keeps no audio beyond the moment its stop
// was asked for, nor beyond the length asked for: a stop that reaches a busy recorder late, or an
// auto-stop that fires late, neither lengthens the note nor takes it past 15 s. Native calls run strictly one after the other; every queued
// operation checks, after each wait, that the recording it belongs to is still the current one.
// It has no timer of its own to stop a recording (its owner stops it); it only gives up on a
// microphone that opened but brings no audio within `startBound`, as the platform reports a device
// it cannot read, so that nothing queued behind that start waits for ever. Failures are ApiFailure.
class VoiceBubbleRecorderRuntime final {
public:
    using RecorderFactory = std::function<std::unique_ptr<AudioRecorder>()>;

    static constexpr async::Millis startBound{8000};

    // The platform's recorder by default.
    explicit VoiceBubbleRecorderRuntime(std::shared_ptr<async::Scheduler> scheduler, RecorderFactory createRecorder = {});
    ~VoiceBubbleRecorderRuntime();
    VoiceBubbleRecorderRuntime(const VoiceBubbleRecorderRuntime &) = delete;
    VoiceBubbleRecorderRuntime &operator=(const VoiceBubbleRecorderRuntime &) = delete;

    // The length the user asked for, 3000..15000 ms, is only checked. Completes once recording runs.
    async::SharedFuture<void> start(std::int64_t requestedDurationMs);
    async::SharedFuture<VoiceBubbleAudioFileDraftPtr> stop();
    // As stop, after the last start has settled; a recording under 3 s is still returned.
    QCoro::Task<VoiceBubbleAudioFileDraftPtr> stopForCheckpoint();
    async::SharedFuture<void> discard();
    async::SharedFuture<void> dispose();

    [[nodiscard]] bool isRecording() const { return _owner && _started; }
    // Since the recorder confirmed the start, on the scheduler's clock.
    [[nodiscard]] std::int64_t elapsedMs() const
    {
        return _started ? (_scheduler->monotonicNow() - _startedAt).count() : 0;
    }

private:
    struct Owner {};
    using OwnerPtr = std::shared_ptr<const Owner>;

    [[nodiscard]] bool isCurrent(const OwnerPtr &owner) const { return !*_disposed && _owner == owner; }
    void ensureCurrent(const OwnerPtr &owner) const;
    QCoro::Task<void> runStart(OwnerPtr owner);
    QCoro::Task<VoiceBubbleAudioFileDraftPtr> runStop(OwnerPtr owner, bool checkpoint, std::int64_t keptMs);
    QCoro::Task<VoiceBubbleAudioFileDraftPtr> measure(OwnerPtr owner, bool checkpoint, std::int64_t elapsedMs,
                                                      std::int64_t keptMs);
    async::SharedFuture<VoiceBubbleAudioFileDraftPtr> stopForOwner(bool checkpoint);
    QCoro::Task<void> discardCurrent();
    async::SharedFuture<void> terminallyDisposeNative();
    QCoro::Task<void> releaseNative();
    void clearMetadata();

    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<AudioRecorder> _recorder;
    OwnerPtr _owner;
    std::shared_ptr<bool> _disposed = std::make_shared<bool>(false);
    // False once this object is gone: queued work checks it after every wait before touching it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::optional<async::SharedFuture<void>> _disposal;
    std::optional<async::SharedFuture<void>> _nativeRelease;
    async::SerialQueue _operations;
    std::optional<QString> _tempPath;
    std::optional<QString> _mimeType;
    bool _started = false;
    async::Millis _startedAt{0};
    // The length the current recording was asked for: a stop keeps no audio beyond it.
    std::int64_t _requestedMs = 0;
    std::optional<async::SharedFuture<VoiceBubbleAudioFileDraftPtr>> _pendingStop;
    OwnerPtr _stopOwner;
    std::optional<async::SharedFuture<void>> _lastStart;
};
