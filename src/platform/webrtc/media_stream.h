#pragma once

#include "base/async/listener_list.h"
#include "base/async/subscription.h"
#include "platform/webrtc/media_types.h"

#include <QList>
#include <QSize>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>

namespace webrtc {

struct VideoFrame; // platform/webrtc/video_frame.h

enum class TrackState { live, ended };

// A source of audio or video: a local capture (screen, window, microphone) or what a remote peer
// sends. Everything is called on the UI thread, and every listener is called there.
class MediaStreamTrack {
public:
    virtual ~MediaStreamTrack() = default;

    [[nodiscard]] virtual QString id() const = 0;
    [[nodiscard]] virtual MediaKind kind() const = 0;
    // The capture's device or window name for local tracks, empty for remote ones.
    [[nodiscard]] virtual QString label() const = 0;
    [[nodiscard]] virtual bool isRemote() const = 0;

    // A disabled local track sends silence or no frames; a disabled remote track is not played
    // or shown. The track keeps its capture or its receiver either way.
    [[nodiscard]] virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;

    [[nodiscard]] virtual TrackState readyState() const = 0;
    // Ends the track for good: a capture releases its device or window, a remote track stops
    // playing. Its ended listeners are called only when the track ends by itself (the window
    // closed, the device went, the peer stopped sending), as WebRTC stacks do.
    virtual void stop() = 0;
    [[nodiscard]] virtual async::Subscription listenEnded(std::function<void()> listener) = 0;

    // Audio: the peak amplitude of the last 50 ms, 0 to 1 (0 for video or while nothing plays);
    // listeners hear each new measurement.
    [[nodiscard]] virtual double audioLevel() const = 0;
    [[nodiscard]] virtual async::Subscription listenAudioLevel(std::function<void(double)> listener) = 0;

    // Remote audio: the playout volume, 0 (silent) to 10, 1 as received. False for other tracks.
    virtual bool setVolume(double volume) = 0;

    // Video: every captured or decoded frame that reaches the UI thread (frames that arrive while
    // one waits there replace it), and the size of the last one.
    [[nodiscard]] virtual async::Subscription listenFrames(std::function<void(const VideoFrame &)> listener) = 0;
    [[nodiscard]] virtual QSize frameSize() const = 0;
    // Remote video: the size (device pixels) its picture is shown at, so that frames come decoded
    // and scaled to fit inside it, never above the source's size; empty: the source's size. The
    // frame size stays the source's. Other tracks ignore it.
    virtual void setDisplaySize(QSize devicePixels) { (void)devicePixels; }
};

// A group of tracks that belong together (a capture and its sound, what one remote sender sends),
// identified by the stream id of the session description. A remote stream gains its tracks as
// their track events arrive, one after another.
class MediaStream final {
public:
    explicit MediaStream(QString id) : _id(std::move(id)) {}
    MediaStream(const MediaStream &) = delete;
    MediaStream &operator=(const MediaStream &) = delete;

    [[nodiscard]] const QString &id() const { return _id; }
    [[nodiscard]] const QList<std::shared_ptr<MediaStreamTrack>> &tracks() const { return _tracks; }
    [[nodiscard]] QList<std::shared_ptr<MediaStreamTrack>> tracksOf(MediaKind kind) const
    {
        QList<std::shared_ptr<MediaStreamTrack>> found;
        for (const auto &track : _tracks) {
            if (track->kind() == kind) {
                found.append(track);
            }
        }
        return found;
    }
    [[nodiscard]] std::shared_ptr<MediaStreamTrack> track(const QString &id) const
    {
        const auto it = std::find_if(_tracks.begin(), _tracks.end(), [&](const auto &t) { return t->id() == id; });
        return it == _tracks.end() ? nullptr : *it;
    }
    // False when a track with that id is already in the stream.
    bool addTrack(std::shared_ptr<MediaStreamTrack> track)
    {
        if (!track || this->track(track->id())) {
            return false;
        }
        _tracks.append(track);
        _trackAdded.notify(track);
        return true;
    }
    [[nodiscard]] async::Subscription listenTrackAdded(std::function<void(const std::shared_ptr<MediaStreamTrack> &)> listener)
    {
        return _trackAdded.add(std::move(listener));
    }
    bool removeTrack(const QString &id)
    {
        return _tracks.removeIf([&](const auto &t) { return t->id() == id; }) > 0;
    }

private:
    QString _id;
    QList<std::shared_ptr<MediaStreamTrack>> _tracks;
    async::ListenerList<const std::shared_ptr<MediaStreamTrack> &> _trackAdded{"media-stream-track-added-listener"};
};

} // namespace webrtc
