#pragma once

// ProcessLoopbackAudioCapture: the sound of every process but the client's own, as a capturer
// that supports it delivers it, for a share's system audio. It is active once started; a check
// every second notices when it stops being active (its `ended` then fires once), and the share
// goes on without sound.

#include "base/async/listener_list.h"
#include "base/async/scheduler.h"
#include "base/async/shared_future.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace webrtc {
class DesktopCapturer;
class MediaStream;
class MediaStreamTrack;
} // namespace webrtc

class ProcessLoopbackAudioCapture final : public std::enable_shared_from_this<ProcessLoopbackAudioCapture> {
public:
    // Creates the capture and waits, at most 4 s, until it is active. StateError "Isolated audio
    // source was not created." when the capturer makes none, "Isolated audio capture could not
    // become active." when it does not come up in time (the capture is stopped first).
    static QCoro::Task<std::shared_ptr<ProcessLoopbackAudioCapture>> start(std::shared_ptr<webrtc::DesktopCapturer> capturer,
                                                                           std::shared_ptr<async::Scheduler> scheduler);
    ProcessLoopbackAudioCapture(std::shared_ptr<webrtc::DesktopCapturer> capturer, std::shared_ptr<async::Scheduler> scheduler,
                                std::shared_ptr<webrtc::MediaStream> stream, QString captureId);
    ~ProcessLoopbackAudioCapture();

    // The one audio track of the capture (none when the stream holds none).
    [[nodiscard]] std::shared_ptr<webrtc::MediaStreamTrack> track() const;
    [[nodiscard]] async::Subscription listenEnded(std::function<void()> listener);
    // Disables the tracks and stops the producer; single flight.
    QCoro::Task<void> stopProducer();
    // Stops the producer, then the tracks; single flight.
    QCoro::Task<void> stop();

    static constexpr async::Millis startDeadline{4000};
    static constexpr async::Millis startPoll{25};
    static constexpr async::Millis checkInterval{1000};

private:
    void scheduleCheck();
    QCoro::Task<void> check();
    void disableTracks();

    const std::shared_ptr<webrtc::DesktopCapturer> _capturer;
    const std::shared_ptr<async::Scheduler> _scheduler;
    const std::shared_ptr<webrtc::MediaStream> _stream;
    const QString _captureId;
    async::ListenerList<> _ended{"process-loopback-ended"};
    async::ScopedTimer _checkTimer;
    bool _checking = false;
    bool _stopping = false;
    std::optional<async::SharedFuture<void>> _producerStop;
    std::optional<async::SharedFuture<void>> _stop;
};
