#pragma once

#include "base/async/listener_list.h"
#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "core/screen_share_capture/capture_models.h"

#include <memory>
#include <optional>

namespace webrtc {
class DesktopCapturer;
}
class ProcessLoopbackAudioCapture;

// One captured screen or window, owned by whoever started the capture until it disposes it. It
// ends once, when the source goes: its window closes (the track ends or the capturer reports the
// window removed) or the display can no longer be read; it then disposes itself.
class ScreenCaptureSession final : public ScreenCaptureSessionPort,
                                   public std::enable_shared_from_this<ScreenCaptureSession> {
public:
    struct Source {
        std::shared_ptr<webrtc::DesktopCapturer> capturer;
        std::shared_ptr<async::Scheduler> scheduler;
        QString sourceId;
        // The system sound of the share, when it was asked for and can be captured.
        std::shared_ptr<ProcessLoopbackAudioCapture> loopback;
    };
    // Starts watching the source: its track's end, the capturer's removals and a source update
    // every second.
    [[nodiscard]] static std::shared_ptr<ScreenCaptureSession> start(std::shared_ptr<webrtc::MediaStream> stream,
                                                                     std::shared_ptr<webrtc::MediaStreamTrack> video,
                                                                     ScreenAudioIsolation isolation, Source source);
    ScreenCaptureSession(std::shared_ptr<webrtc::MediaStream> stream, std::shared_ptr<webrtc::MediaStreamTrack> video,
                         ScreenAudioIsolation isolation, Source source);
    ~ScreenCaptureSession() override;

    [[nodiscard]] std::shared_ptr<webrtc::MediaStream> stream() const override { return _stream; }
    [[nodiscard]] std::shared_ptr<webrtc::MediaStreamTrack> videoTrack() const override { return _video; }
    [[nodiscard]] std::shared_ptr<webrtc::MediaStreamTrack> systemAudioTrack() const override { return _systemAudio; }
    [[nodiscard]] ScreenAudioIsolation audioIsolation() const override { return _isolation; }

    [[nodiscard]] async::Subscription listenEnded(std::function<void()> listener) override;
    [[nodiscard]] bool hasEnded() const override { return _ended; }
    // The source went away: marks the session ended, tells the listeners once and disposes it.
    // Does nothing once ended or while disposing.
    void sourceEnded();
    // Takes the system sound out of the share and stops it (the video goes on); single flight.
    QCoro::Task<void> stopSystemAudio();
    QCoro::Task<void> dispose() override;

private:
    void watch();
    void scheduleCheck();
    QCoro::Task<void> check();
    void release();

    const std::shared_ptr<webrtc::MediaStream> _stream;
    const std::shared_ptr<webrtc::MediaStreamTrack> _video;
    const ScreenAudioIsolation _isolation;
    const Source _source;
    std::shared_ptr<webrtc::MediaStreamTrack> _systemAudio;
    std::optional<async::SharedFuture<void>> _systemAudioStop;
    async::Subscription _loopbackEnded;
    async::Subscription _systemAudioEnded;
    async::Subscription _videoEnded;
    async::Subscription _removals;
    async::ScopedTimer _checkTimer;
    bool _checking = false;
    bool _ended = false;
    std::optional<async::SharedFuture<void>> _disposal;
    std::unique_ptr<async::ListenerList<>> _endedListeners;
};

// The desktop capture of the platform: its screens and windows, and captures of them.
class ScreenNativeCapture final {
public:
    ScreenNativeCapture(std::shared_ptr<webrtc::DesktopCapturer> capturer, std::shared_ptr<async::Scheduler> scheduler);

    [[nodiscard]] ScreenCaptureCapabilities capabilities() const;
    // Screens and windows in the capturer's order.
    QCoro::Task<QList<ScreenCaptureSource>> listSources();
    // std::invalid_argument "Select a screen/window before starting capture." without a source;
    // StateError "No screen video was selected." when the capture holds no single video track,
    // with system sound asked for where the capturer can isolate it, the loopback capture's own
    // failures ("Isolated audio source was not created.", "Isolated audio capture could not become
    // active."); the capturer's own failures (a source that is gone, sizes it cannot take) pass
    // through. Where the sound cannot be isolated the share is silent.
    QCoro::Task<std::shared_ptr<ScreenCaptureSession>> capture(ScreenCaptureRequest request);

private:
    std::shared_ptr<webrtc::DesktopCapturer> _capturer;
    std::shared_ptr<async::Scheduler> _scheduler;
};

// Whether the sound of every other process can be captured without the client's own.
[[nodiscard]] bool screenProcessLoopbackSupported(const webrtc::DesktopCapturer &capturer);
