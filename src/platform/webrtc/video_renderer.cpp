/*
 * Feeds one stream's first video track into a stored picture and puts one volume on its audio
 * tracks. setSource() hooks up tracks through attach(), arriving frames go to show(), which stores
 * them before it notifies listeners, and detach() undoes the hookup. The display size and volume
 * belong to the renderer and survive a change of source, so attach() can hand them to the next
 * stream's tracks.
 */
#include "platform/webrtc/video_renderer.h"

#include "base/log/safe_debug_log.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_frame.h"

#include <algorithm>
#include <cmath>

namespace webrtc {

VideoRenderer::VideoRenderer() = default;

VideoRenderer::~VideoRenderer() = default;

void VideoRenderer::setSource(std::shared_ptr<MediaStream> stream)
{
    if (stream == _source) {
        return;
    }
    // Must come before the new stream is stored: detach() clears _source, and attach() ignores
    // video while _videoTrack is still set.
    detach();
    _frame = QImage();
    _sourceSize = QSize(0, 0);
    _presentedFrames = 0;
    _source = std::move(stream);
    if (!_source) {
        return;
    }
    for (const auto &track : _source->tracks()) {
        attach(track);
    }
    _trackAdded = _source->listenTrackAdded([this](const std::shared_ptr<MediaStreamTrack> &track) { attach(track); });
}

void VideoRenderer::freezeLastFrame()
{
    // The picture, its size and the frame count stay. source() becomes null, so setting the same
    // stream again is a full restart.
    detach();
}

void VideoRenderer::setDisplaySize(QSize devicePixels)
{
    if (devicePixels == _displaySize) {
        return;
    }
    _displaySize = devicePixels;
    if (_videoTrack) {
        _videoTrack->setDisplaySize(_displaySize);
    }
}

void VideoRenderer::detach()
{
    _trackAdded.cancel();
    _frames.cancel();
    // The track is shared and may live on, so the size this renderer put on it is withdrawn.
    if (_videoTrack && !_displaySize.isEmpty()) {
        _videoTrack->setDisplaySize({});
    }
    _videoTrack.reset();
    _source.reset();
}

void VideoRenderer::attach(const std::shared_ptr<MediaStreamTrack> &track)
{
    if (track->kind() == MediaKind::audio) {
        applyVolume(track);
        return;
    }
    // The first video track wins; later ones are ignored until detach().
    if (_videoTrack) {
        return;
    }
    _videoTrack = track;
    if (!_displaySize.isEmpty()) {
        track->setDisplaySize(_displaySize);
    }
    _frames = track->listenFrames([this](const VideoFrame &frame) { show(frame); });
}

void VideoRenderer::show(const VideoFrame &frame)
{
    if (frame.image.isNull()) {
        return;
    }
    _frame = frame.image;
    _sourceSize = frame.sourceSize.isEmpty() ? frame.image.size() : frame.sourceSize;
    ++_presentedFrames;
    _frameListeners.notify();
    // setSource() resets the count to 0, so this marks a source's first frame, after the ordinary
    // frame listeners have run.
    if (_presentedFrames == 1) {
        _firstFrameListeners.notify();
    }
}

async::Subscription VideoRenderer::listenFrame(std::function<void()> listener)
{
    return _frameListeners.add(std::move(listener));
}

async::Subscription VideoRenderer::listenFirstFrame(std::function<void()> listener)
{
    return _firstFrameListeners.add(std::move(listener));
}

void VideoRenderer::setVolume(double volume)
{
    // Checked before the clamp, which would turn infinity into 1 and cannot order a NaN.
    if (!std::isfinite(volume)) {
        safeDebugLog("video-renderer-volume (not a finite volume)");
        return;
    }
    // Stored even without a stream, so attach() applies it later; 1.7 is kept as 1.0.
    _volume = std::clamp(volume, 0.0, 1.0);
    if (!_source) {
        safeDebugLog("video-renderer-volume (no media stream)");
        return;
    }
    for (const auto &track : _source->tracksOf(MediaKind::audio)) {
        applyVolume(track);
    }
}

void VideoRenderer::applyVolume(const std::shared_ptr<MediaStreamTrack> &track)
{
    if (_volume && !track->setVolume(*_volume)) {
        safeDebugLog("video-renderer-volume (the track takes no volume)");
    }
}

QVariantMap VideoRenderer::playbackDiagnostic() const
{
    return {
        {QStringLiteral("videoWidth"), videoWidth()},
        {QStringLiteral("videoHeight"), videoHeight()},
        {QStringLiteral("hasSharedAudio"), _source ? QVariant(!_source->tracksOf(MediaKind::audio).isEmpty()) : QVariant()},
        {QStringLiteral("presentedFrames"), _presentedFrames},
    };
}

} // namespace webrtc
