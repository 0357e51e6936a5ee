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
    [[nodiscard]] std::shared_ptr<webrtc::MediaStreamTrack> systemAudioTrack() const override { return nullptr; }
    [[nodiscard]] ScreenAudioIsolation audioIsolation() const override { return _isolation; }

    [[nodiscard]] async::Subscription listenEnded(std::function<void()> listener) override;
    [[nodiscard]] bool hasEnded() const override { return _ended; }
    // The source went away: marks the session ended, tells the listeners once and disposes it.
    // Does nothing once ended or while disposing.
    void sourceEnded();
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
    // "Isolated audio source was not created." when the sound asked for cannot be captured; the
    // capturer's own failures (a source that is gone, sizes it cannot take) pass through.
    QCoro::Task<std::shared_ptr<ScreenCaptureSession>> capture(ScreenCaptureRequest request);

private:
    std::shared_ptr<webrtc::DesktopCapturer> _capturer;
    std::shared_ptr<async::Scheduler> _scheduler;
};

// Whether the sound of every other process can be captured without the client's own.
[[nodiscard]] bool screenProcessLoopbackSupported(const webrtc::DesktopCapturer &capturer);
