#pragma once

#include "base/async/listener_list.h"
#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/media_stream.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace webrtc::gst {

class UiPoster;
class GstTrack;
class SharedVideoEncoder;

// One consumer of a track's media (a sender, the playout), fed on the thread that produces it.
class MediaSink {
public:
    virtual ~MediaSink() = default;
    // The sample is borrowed: a sink that keeps it takes its own reference.
    virtual void push(GstSample *sample) = 0;
};

// The producing side of a track, used from any thread: video as BGRx frames, audio as
// interleaved S16LE. Hands every sample to the sinks, the latest video frame and the audio
// level to the track on the UI thread, and the source's end.
class TrackFeed final {
public:
    TrackFeed(MediaKind kind, std::shared_ptr<UiPoster> poster);

    // Once, on the UI thread, before media flows.
    void attach(const std::shared_ptr<GstTrack> &track);

    void addSink(std::shared_ptr<MediaSink> sink);
    void removeSink(const MediaSink *sink);

    void push(GstSample *sample);
    // The source went (window closed, device gone): the track ends once, on the UI thread.
    void end();

    void setEnabled(bool enabled) { _enabled.store(enabled); }
    [[nodiscard]] bool enabled() const { return _enabled.load(); }
    // Stops all delivery for good (the track was stopped).
    void close();

    // UI thread: the frame that waits there, if any.
    [[nodiscard]] SamplePtr takeFrame();

    // Remote video: the box (device pixels) the decoded frames are scaled to fit in, their aspect
    // kept and never above the source's size; empty: the source's size. UI thread.
    void setDisplayBox(QSize box);
    // The receive branch's filter that fits its frames to the box, and the size it decodes (the
    // source's); streaming thread.
    void setFitFilter(GstElement *capsfilter);
    void setSourceSize(QSize size);
    [[nodiscard]] QSize sourceSize();
    // UI thread: the encoders that share this video among its senders (SharedVideoEncoder::of).
    [[nodiscard]] std::vector<std::weak_ptr<SharedVideoEncoder>> &sharedEncoders() { return _sharedEncoders; }

private:
    [[nodiscard]] SamplePtr blanked(GstSample *sample);
    void measure(GstSample *sample);
    void applyFit();

    const MediaKind _kind;
    const std::shared_ptr<UiPoster> _poster;
    std::weak_ptr<GstTrack> _track;
    std::atomic<bool> _enabled{true};
    std::mutex _mutex;
    std::vector<std::shared_ptr<MediaSink>> _sinks;
    bool _closed = false;
    bool _ended = false;
    SamplePtr _pendingFrame;
    bool _framePosted = false;
    QSize _displayBox;
    ElementPtr _fitFilter;
    std::mutex _fitMutex;
    QSize _sourceSize;
    std::vector<std::weak_ptr<SharedVideoEncoder>> _sharedEncoders;
    // The peak of the audio since the last level, how many frames it spans, and the level last
    // posted (in hundredths; -1: none yet).
    int _levelPeak = 0;
    int _levelFrames = 0;
    int _postedLevelStep = -1;
};

// The engine's live captures and microphones, so that its shutdown can stop what their holders
// left running. UI thread.
class LocalTracks final {
public:
    void add(const std::shared_ptr<GstTrack> &track);
    void stopAll();

private:
    std::vector<std::weak_ptr<GstTrack>> _tracks;
};

// A track of this engine: a capture, a microphone, or what a remote sender sends. The feed is
// shared with the threads that produce its media; `release` frees the source (a capture thread,
// a microphone pipeline) when the track ends.
class GstTrack final : public MediaStreamTrack, public std::enable_shared_from_this<GstTrack> {
public:
    struct Init {
        MediaKind kind = MediaKind::video;
        QString label;
        bool remote = false;
        std::function<void()> release;
    };
    [[nodiscard]] static std::shared_ptr<GstTrack> create(Init init, std::shared_ptr<UiPoster> poster);
    GstTrack(Init init, std::shared_ptr<UiPoster> poster);
    ~GstTrack() override;

    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] MediaKind kind() const override { return _kind; }
    [[nodiscard]] QString label() const override { return _label; }
    [[nodiscard]] bool isRemote() const override { return _remote; }
    [[nodiscard]] bool enabled() const override { return _feed->enabled(); }
    void setEnabled(bool enabled) override;
    [[nodiscard]] TrackState readyState() const override { return _state; }
    void stop() override;
    [[nodiscard]] async::Subscription listenEnded(std::function<void()> listener) override;
    [[nodiscard]] double audioLevel() const override { return _audioLevel; }
    [[nodiscard]] async::Subscription listenAudioLevel(std::function<void(double)> listener) override;
    bool setVolume(double volume) override;
    [[nodiscard]] async::Subscription listenFrames(std::function<void(const VideoFrame &)> listener) override;
    [[nodiscard]] QSize frameSize() const override { return _frameSize; }
    void setDisplaySize(QSize devicePixels) override;

    [[nodiscard]] const std::shared_ptr<TrackFeed> &feed() const { return _feed; }
    // What frees the source, once it is known (a capture that has started); runs at once when
    // the track has ended meanwhile.
    void setRelease(std::function<void()> release);
    // What pauses and resumes the source while the track is disabled (a microphone lets go of
    // its device); called at once with the present state.
    void setOnEnabled(std::function<void(bool enabled)> onEnabled);
    [[nodiscard]] double volume() const { return _volume; }
    // Remote audio: where the playout applies the volume (called at once with the current one).
    [[nodiscard]] async::Subscription listenVolume(std::function<void(double)> listener);

    // From the feed, on the UI thread.
    void deliverFrame();
    void deliverLevel(double level);
    void endBySource();

private:
    void finish();

    const QString _id;
    const MediaKind _kind;
    const QString _label;
    const bool _remote;
    std::function<void()> _release;
    std::function<void(bool)> _onEnabled;
    const std::shared_ptr<TrackFeed> _feed;
    TrackState _state = TrackState::live;
    double _audioLevel = 0;
    double _volume = 1;
    QSize _frameSize;
    async::ListenerList<> _endedListeners{"media-track-ended-listener"};
    async::ListenerList<double> _levelListeners{"media-track-level-listener"};
    async::ListenerList<const VideoFrame &> _frameListeners{"media-track-frame-listener"};
    async::ListenerList<double> _volumeListeners{"media-track-volume-listener"};
};

// The video frame of a sample: an image that shares the sample's buffer (BGRx), of a source of
// `sourceSize` (empty: the image's own).
[[nodiscard]] VideoFrame videoFrameOf(GstSample *sample, QSize sourceSize = {});

} // namespace webrtc::gst
