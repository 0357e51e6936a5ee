/*
 * Passes enable, stop and volume calls on to the media layer's tracks. A publication joins a track
 * to the client's wish to receive it, and that wish outlives the track: setEnabled stores it,
 * applies it to the current track and reports it, and setTrack applies a stored "off" to a track
 * that comes later.
 */
#include "core/livekit/live_kit_conference_tracks.h"

#include "platform/webrtc/media_stream.h"

#include <algorithm>

LiveKitLocalAudioTrack::LiveKitLocalAudioTrack(std::shared_ptr<webrtc::MediaStreamTrack> media, std::optional<QString> deviceId)
    : _media(std::move(media)), _deviceId(std::move(deviceId))
{
}

bool LiveKitLocalAudioTrack::mediaEnabled() const
{
    return _media->enabled() && _media->readyState() == webrtc::TrackState::live;
}

void LiveKitLocalAudioTrack::setMediaEnabled(bool enabled)
{
    // The state is read back from the media before and after, so listeners hear only of changes
    // that took effect.
    const bool was = _media->enabled();
    _media->setEnabled(enabled);
    if (was != _media->enabled())
        _enabled.notify(_media->enabled());
}

QCoro::Task<void> LiveKitLocalAudioTrack::stop()
{
    // Disabling first lets the listeners learn that the microphone went off; stopping the media
    // alone notifies nobody here.
    setMediaEnabled(false);
    _media->stop();
    co_return;
}

QCoro::Task<void> LiveKitLocalAudioTrack::mute()
{
    setMediaEnabled(false);
    co_return;
}

LiveKitRemoteAudioTrack::LiveKitRemoteAudioTrack(std::shared_ptr<webrtc::MediaStreamTrack> media) : _media(std::move(media)) {}

bool LiveKitRemoteAudioTrack::mediaEnabled() const
{
    return _media->enabled() && _media->readyState() == webrtc::TrackState::live;
}

void LiveKitRemoteAudioTrack::setMediaEnabled(bool enabled)
{
    _media->setEnabled(enabled);
}

QCoro::Task<void> LiveKitRemoteAudioTrack::stop()
{
    _media->stop();
    co_return;
}

bool LiveKitRemoteAudioTrack::setPlaybackVolume(double volume)
{
    const double clamped = std::clamp(volume, 0.0, 1.0);
    // A volume of 1.4 is tried as 1.0. If the media refuses it, _volume keeps the last accepted
    // value.
    if (!_media->setVolume(clamped))
        return false;
    _volume = clamped;
    return true;
}

LiveKitPublication::LiveKitPublication(QString sid, std::function<void(const QString &, bool)> onEnabled)
    : _sid(std::move(sid)), _onEnabled(std::move(onEnabled))
{
}

void LiveKitPublication::setEnabled(bool enabled)
{
    // Repeating the current value ends here, so the service isn't told again.
    if (_enabled == enabled)
        return;
    _enabled = enabled;
    if (_track)
        _track->setMediaEnabled(enabled);
    if (_onEnabled)
        _onEnabled(_sid, enabled);
}

void LiveKitPublication::setTrack(std::shared_ptr<ConferenceTrack> track)
{
    _track = std::move(track);
    if (_track && !_enabled)
        _track->setMediaEnabled(false);
}

QCoro::Task<void> LiveKitLocalParticipant::setMicrophoneEnabled(bool enabled, ConferenceAudioCaptureOptions options)
{
    co_await _switch(enabled, std::move(options));
}
