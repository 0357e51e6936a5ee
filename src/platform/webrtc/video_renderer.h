#pragma once

#include "base/async/listener_list.h"
#include "base/async/subscription.h"

#include <QImage>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace webrtc {

class MediaStream;
class MediaStreamTrack;
struct VideoFrame;

// What a video view shows of a stream: the frames of its first video track, and the volume of its
// audio tracks (remote audio plays on its own; the renderer only sets how loud). Lives on the UI
// thread; a view (platform/webrtc/ui/video_view.h) paints currentFrame() whenever a frame lands.
class VideoRenderer final {
public:
    VideoRenderer();
    ~VideoRenderer();
    VideoRenderer(const VideoRenderer &) = delete;
    VideoRenderer &operator=(const VideoRenderer &) = delete;

    // Shows another stream, or nothing: the picture is cleared and the new stream's first frame is
    // reported again. A video track that joins the stream later is picked up; setting the stream
    // already shown changes nothing.
    void setSource(std::shared_ptr<MediaStream> stream);
    [[nodiscard]] const std::shared_ptr<MediaStream> &source() const { return _source; }

    // Detaches the stream but keeps showing its last frame (a handoff to another route shows it
    // until the next renderer has a picture). The frozen renderer reports no frame any more.
    void freezeLastFrame();

    // The frame shown (scaled to fit the display size, when one is set), and the size of the
    // source's picture; 0 × 0 while no frame arrived since the source was set.
    [[nodiscard]] const QImage &currentFrame() const { return _frame; }
    [[nodiscard]] int videoWidth() const { return _sourceSize.width(); }
    [[nodiscard]] int videoHeight() const { return _sourceSize.height(); }

    // The size (device pixels) the picture is shown at: a remote track decodes its frames to fit
    // inside it. Empty: the source's size.
    void setDisplaySize(QSize devicePixels);
    [[nodiscard]] quint64 presentedFrames() const { return _presentedFrames; }

    [[nodiscard]] async::Subscription listenFrame(std::function<void()> listener);
    // Once per source, after its first frame is shown.
    [[nodiscard]] async::Subscription listenFirstFrame(std::function<void()> listener);

    // The volume, 0 to 1, of the stream's audio tracks and of those that join it later. Never
    // fails: a volume that is not finite, a renderer without a stream and a track that refuses
    // it are written to the debug log and otherwise ignored.
    void setVolume(double volume);

    // {"videoWidth", "videoHeight", "hasSharedAudio" (null without a stream, else whether it has
    // an audio track), "presentedFrames" (frames shown since the source was set)}.
    [[nodiscard]] QVariantMap playbackDiagnostic() const;

private:
    void attach(const std::shared_ptr<MediaStreamTrack> &track);
    void show(const VideoFrame &frame);
    void applyVolume(const std::shared_ptr<MediaStreamTrack> &track);
    void detach();

    std::shared_ptr<MediaStream> _source;
    std::shared_ptr<MediaStreamTrack> _videoTrack;
    async::Subscription _trackAdded;
    async::Subscription _frames;
    std::optional<double> _volume;
    QImage _frame;
    QSize _sourceSize{0, 0};
    QSize _displaySize;
    quint64 _presentedFrames = 0;
    async::ListenerList<> _frameListeners{"video-renderer-frame-listener"};
    async::ListenerList<> _firstFrameListeners{"video-renderer-first-frame-listener"};
};

} // namespace webrtc
