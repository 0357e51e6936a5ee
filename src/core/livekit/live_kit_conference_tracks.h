#pragma once

#include "base/async/listener_list.h"
#include "core/livekit/conference_room.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace webrtc {
class MediaStreamTrack;
}

// The tracks, publications and participants of LiveKitConferenceRoom over the media layer's
// tracks. Everything here lives on the UI thread.

// A microphone: a live capture of the media layer.
class LiveKitLocalAudioTrack final : public ConferenceLocalAudioTrack {
public:
    LiveKitLocalAudioTrack(std::shared_ptr<webrtc::MediaStreamTrack> media, std::optional<QString> deviceId);

    [[nodiscard]] bool isAudio() const override { return true; }
    [[nodiscard]] bool mediaEnabled() const override;
    void setMediaEnabled(bool enabled) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> mute() override;

    [[nodiscard]] const std::shared_ptr<webrtc::MediaStreamTrack> &media() const { return _media; }
    [[nodiscard]] const std::optional<QString> &deviceId() const { return _deviceId; }
    // The room's hook: each change of enabled (sent to the service as a mute).
    [[nodiscard]] async::Subscription listenEnabled(std::function<void(bool)> listener) { return _enabled.add(std::move(listener)); }

private:
    std::shared_ptr<webrtc::MediaStreamTrack> _media;
    std::optional<QString> _deviceId;
    async::ListenerList<bool> _enabled{"conference-local-track-enabled"};
};

// What one remote participant sends of one audio publication, as this client plays it.
class LiveKitRemoteAudioTrack final : public ConferenceTrack {
public:
    explicit LiveKitRemoteAudioTrack(std::shared_ptr<webrtc::MediaStreamTrack> media);

    [[nodiscard]] bool isAudio() const override { return true; }
    [[nodiscard]] bool mediaEnabled() const override;
    void setMediaEnabled(bool enabled) override;
    QCoro::Task<void> stop() override;
    bool setPlaybackVolume(double volume) override;

    [[nodiscard]] const std::shared_ptr<webrtc::MediaStreamTrack> &media() const { return _media; }
    [[nodiscard]] double playbackVolume() const { return _volume; }

private:
    std::shared_ptr<webrtc::MediaStreamTrack> _media;
    double _volume = 1.0;
};

// One audio publication of a participant, by the service's track id.
class LiveKitPublication final : public ConferencePublication {
public:
    // `onEnabled` tells the service that this client stops or resumes receiving the track.
    LiveKitPublication(QString sid, std::function<void(const QString &sid, bool enabled)> onEnabled = {});

    [[nodiscard]] bool isAudio() const override { return true; }
    [[nodiscard]] bool muted() const override { return _muted; }
    // Null while not subscribed. A publication this client muted for itself keeps its track (and
    // the track its playback volume): the mute only stops the media.
    [[nodiscard]] std::shared_ptr<ConferenceTrack> track() const override { return _track; }
    void setEnabled(bool enabled) override;

    [[nodiscard]] const QString &sid() const { return _sid; }
    // The client's own id of a track it published (the cid of its add-track request).
    [[nodiscard]] const QString &clientId() const { return _clientId; }
    void setClientId(QString cid) { _clientId = std::move(cid); }
    [[nodiscard]] bool enabled() const { return _enabled; }
    void setMuted(bool muted) { _muted = muted; }
    void setTrack(std::shared_ptr<ConferenceTrack> track);
    [[nodiscard]] const std::shared_ptr<ConferenceTrack> &ownTrack() const { return _track; }

private:
    QString _sid;
    QString _clientId;
    std::function<void(const QString &, bool)> _onEnabled;
    std::shared_ptr<ConferenceTrack> _track;
    bool _muted = false;
    bool _enabled = true;
};

// What both kinds of participant hold.
template <typename Base>
class LiveKitParticipantState : public Base {
public:
    LiveKitParticipantState(QString sid, QString identity) : _sid(std::move(sid)), _identity(std::move(identity)) {}
    [[nodiscard]] QString identity() const override { return _identity; }
    [[nodiscard]] ConferenceQuality connectionQuality() const override { return _quality; }
    [[nodiscard]] QList<std::shared_ptr<ConferencePublication>> audioPublications() const override
    {
        QList<std::shared_ptr<ConferencePublication>> all;
        for (const auto &publication : publications)
            all.append(publication);
        return all;
    }
    [[nodiscard]] const QString &sid() const { return _sid; }
    void setSid(QString sid) { _sid = std::move(sid); }
    void setQuality(ConferenceQuality quality) { _quality = quality; }
    [[nodiscard]] std::shared_ptr<LiveKitPublication> publication(const QString &sid) const
    {
        for (const auto &publication : publications) {
            if (publication->sid() == sid)
                return publication;
        }
        return nullptr;
    }

    QList<std::shared_ptr<LiveKitPublication>> publications;

private:
    QString _sid;
    QString _identity;
    ConferenceQuality _quality = ConferenceQuality::unknown;
};

using LiveKitRemoteParticipant = LiveKitParticipantState<ConferenceParticipant>;

// The local participant; the microphone switch is the room's.
class LiveKitLocalParticipant final : public LiveKitParticipantState<ConferenceLocalParticipant> {
public:
    using MicrophoneSwitch = std::function<QCoro::Task<void>(bool enabled, ConferenceAudioCaptureOptions options)>;
    LiveKitLocalParticipant(QString sid, QString identity, MicrophoneSwitch microphoneSwitch)
        : LiveKitParticipantState(std::move(sid), std::move(identity)), _switch(std::move(microphoneSwitch))
    {
    }
    [[nodiscard]] bool isMicrophoneEnabled() const override { return microphoneEnabled; }
    QCoro::Task<void> setMicrophoneEnabled(bool enabled, ConferenceAudioCaptureOptions options) override;

    bool microphoneEnabled = false;

private:
    MicrophoneSwitch _switch;
};
