#pragma once

#include "base/async/serial_queue.h"

#include <functional>
#include <memory>

namespace webrtc {
class MediaStream;
struct RtpTrackEvent;
} // namespace webrtc

// The one remote stream of a media peer: the stream of the first accepted track (or one made here
// when the track came without a stream), with every later track added once. Track events are
// taken one at a time; once closing began none is taken any more.
class ScreenPeerStreams final : public std::enable_shared_from_this<ScreenPeerStreams> {
public:
    using StreamFactory = std::function<std::shared_ptr<webrtc::MediaStream>()>;
    // Streams labelled "screen-remote".
    [[nodiscard]] static StreamFactory defaultFactory();

    explicit ScreenPeerStreams(StreamFactory factory = defaultFactory());

    // The stream once the event's track is in it; none while or once closing.
    async::SharedFuture<std::shared_ptr<webrtc::MediaStream>> accept(const webrtc::RtpTrackEvent &event);
    // Waits for the events being taken and raises the first failure among them.
    QCoro::Task<void> settle();
    // Once: no more events are taken and every track of the stream is disabled.
    void beginClose();
    // Once (later calls get the same completion): closes, lets the stream go, and raises the first
    // failure of accepting or of disposing the stream.
    QCoro::Task<void> dispose();

    [[nodiscard]] const std::shared_ptr<webrtc::MediaStream> &stream() const { return _stream; }
    [[nodiscard]] bool ownsStream() const { return _ownsStream; }
    [[nodiscard]] bool isClosing() const { return _closing; }

private:
    QCoro::Task<std::shared_ptr<webrtc::MediaStream>> take(std::shared_ptr<webrtc::RtpTrackEvent> event);
    QCoro::Task<void> finishDispose();
    void disableAll();

    StreamFactory _factory;
    std::shared_ptr<webrtc::MediaStream> _stream;
    bool _ownsStream = false;
    bool _closing = false;
    async::SerialQueue _accepting;
    std::optional<async::SharedFuture<void>> _disposal;
    std::exception_ptr _firstError;
};
