#pragma once

#include "base/async/subscription.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

// The conferencing client the voice runtime drives, reduced to what it calls: a room factory,
// connect with a token (optionally with a prepared microphone), participants and their audio
// publications, room events, local audio tracks with capture options and input devices. The
// application runs it over LiveKitConference (the service's signal protocol on the media layer);
// nothing above this header knows which conferencing client is behind it.

enum class ConferenceRoomState { disconnected, connecting, connected, reconnecting };
enum class ConferenceQuality { unknown, excellent, good, poor, lost };
// signalOverflow: the service sent more than the client queues (candidates before their
// description, offers not yet answered).
enum class ConferenceDisconnectReason {
    unknown,
    clientInitiated,
    duplicateIdentity,
    serverShutdown,
    participantRemoved,
    roomDeleted,
    joinFailure,
    signalOverflow
};

// A connect the service refused or that did not finish: `reason` as the service reported it.
enum class ConferenceConnectFailureReason { notAllowed, timeout, internal, serverUnreachable, cancelled };
class ConferenceConnectError : public std::runtime_error {
public:
    ConferenceConnectError(ConferenceConnectFailureReason reason, std::optional<int> httpStatus = std::nullopt)
        : std::runtime_error("conference connect failed"), reason(reason), httpStatus(httpStatus)
    {
    }
    ConferenceConnectFailureReason reason;
    std::optional<int> httpStatus;
};

// The client's own failures outside a refused connect.
enum class ConferenceFailureKind { unexpectedConnectionState, unexpectedState, timeout, negotiation, mediaConnect, other };
class ConferenceFailure : public std::runtime_error {
public:
    explicit ConferenceFailure(ConferenceFailureKind kind) : std::runtime_error("conference failure"), kind(kind) {}
    ConferenceFailureKind kind;
};

// A refusal of the platform's media layer with its code ("NotAllowedError", "NotFoundError", ...).
class ConferencePlatformError : public std::runtime_error {
public:
    explicit ConferencePlatformError(QString code) : std::runtime_error("platform media error"), code(std::move(code)) {}
    QString code;
};

struct ConferenceAudioCaptureOptions final {
    std::optional<QString> deviceId;
    bool noiseSuppression = true;
    bool echoCancellation = true;
    bool autoGainControl = true;
    bool highPassFilter = true;
    bool typingNoiseDetection = true;
    bool voiceIsolation = true;
    friend bool operator==(const ConferenceAudioCaptureOptions &, const ConferenceAudioCaptureOptions &) = default;
};

class ConferenceTrack {
public:
    virtual ~ConferenceTrack() = default;
    [[nodiscard]] virtual bool isAudio() const = 0;
    // Whether the track's media flows; disabling may throw.
    [[nodiscard]] virtual bool mediaEnabled() const = 0;
    virtual void setMediaEnabled(bool enabled) = 0;
    // Ends the track for good (capture or playback released).
    virtual QCoro::Task<void> stop() = 0;
    // The playback level of a remote track, 0..1 (1: as received); false where the client has no
    // per-track playback volume, as the desktop conferencing library has none.
    virtual bool setPlaybackVolume(double volume)
    {
        (void)volume;
        return false;
    }
};

class ConferenceLocalAudioTrack : public ConferenceTrack {
public:
    virtual QCoro::Task<void> mute() = 0;
};

class ConferencePublication {
public:
    virtual ~ConferencePublication() = default;
    [[nodiscard]] virtual bool isAudio() const = 0;
    [[nodiscard]] virtual bool muted() const = 0;
    // Null while not subscribed (remote) or not yet attached (local).
    [[nodiscard]] virtual std::shared_ptr<ConferenceTrack> track() const = 0;
    // Enables or disables the subscription of a remote publication (local mute of a listener).
    virtual void setEnabled(bool enabled) = 0;
};

class ConferenceParticipant {
public:
    virtual ~ConferenceParticipant() = default;
    [[nodiscard]] virtual QString identity() const = 0;
    [[nodiscard]] virtual ConferenceQuality connectionQuality() const = 0;
    // May throw while the room tears the participant down.
    [[nodiscard]] virtual QList<std::shared_ptr<ConferencePublication>> audioPublications() const = 0;
};

class ConferenceLocalParticipant : public ConferenceParticipant {
public:
    [[nodiscard]] virtual bool isMicrophoneEnabled() const = 0;
    virtual QCoro::Task<void> setMicrophoneEnabled(bool enabled, ConferenceAudioCaptureOptions options) = 0;
};

struct ConferenceSpeaker final {
    std::shared_ptr<ConferenceParticipant> participant;
    double audioLevel = 0;
};

namespace conference_event {
struct Resuming {};
struct Reconnecting {};
// `microphoneLost`: a join anew could not publish the microphone again; it is stopped.
struct Reconnected {
    bool microphoneLost = false;
};
struct ActiveSpeakersChanged {
    QList<ConferenceSpeaker> speakers;
};
struct RoomMoved {
    QString roomName;
};
struct ParticipantConnected {
    std::shared_ptr<ConferenceParticipant> participant;
};
struct TrackSubscribed {
    std::shared_ptr<ConferenceParticipant> participant;
    std::shared_ptr<ConferencePublication> publication;
    std::shared_ptr<ConferenceTrack> track;
};
struct ConnectionQualityChanged {
    std::shared_ptr<ConferenceParticipant> participant;
    ConferenceQuality quality = ConferenceQuality::unknown;
};
struct Disconnected {
    ConferenceDisconnectReason reason = ConferenceDisconnectReason::unknown;
};
struct LocalTrackPublished {
    std::shared_ptr<ConferenceParticipant> participant;
    std::shared_ptr<ConferencePublication> publication;
};
} // namespace conference_event

using ConferenceRoomEvent =
    std::variant<conference_event::Resuming, conference_event::Reconnecting, conference_event::Reconnected,
                 conference_event::ActiveSpeakersChanged, conference_event::RoomMoved,
                 conference_event::ParticipantConnected, conference_event::TrackSubscribed,
                 conference_event::ConnectionQualityChanged, conference_event::Disconnected,
                 conference_event::LocalTrackPublished>;

// One subscription to a room's events; disposing it ends every handler it delivered to.
class ConferenceRoomListener {
public:
    using Handler = std::function<void(const ConferenceRoomEvent &)>;
    virtual ~ConferenceRoomListener() = default;
    virtual void listen(Handler handler) = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

struct ConferenceFastConnect final {
    std::shared_ptr<ConferenceLocalAudioTrack> microphone; // published as the microphone with the join
};

class ConferenceRoom {
public:
    virtual ~ConferenceRoom() = default;
    [[nodiscard]] virtual ConferenceRoomState state() const = 0;
    [[nodiscard]] virtual std::shared_ptr<ConferenceLocalParticipant> localParticipant() const = 0;
    [[nodiscard]] virtual QList<std::shared_ptr<ConferenceParticipant>> remoteParticipants() const = 0;
    [[nodiscard]] virtual std::optional<QString> selectedAudioInputDeviceId() const = 0;
    [[nodiscard]] virtual std::shared_ptr<ConferenceRoomListener> createListener() = 0;

    // Warms the signalling connection to `url` ahead of a connect.
    virtual QCoro::Task<void> prepareConnection(QString url) = 0;
    // Camera and screen share stay off; with `fastConnect` its microphone is published together
    // with the join. Throws ConferenceConnectError or ConferenceFailure.
    virtual QCoro::Task<void> connect(QString url, QString token, std::optional<ConferenceFastConnect> fastConnect) = 0;
    virtual QCoro::Task<void> switchAudioInput(QString deviceId) = 0;
    // The service's simulate-scenario request for a migration.
    virtual QCoro::Task<void> simulateMigration() = 0;
    // Disconnects and releases the room for good.
    virtual QCoro::Task<void> dispose() = 0;
};

struct ConferenceMediaDevice final {
    QString deviceId;
    QString label;
    QString kind; // "audioinput", "audiooutput"
    friend bool operator==(const ConferenceMediaDevice &, const ConferenceMediaDevice &) = default;
};

// The machine's media devices as the conferencing client sees them.
class ConferenceHardware {
public:
    virtual ~ConferenceHardware() = default;
    virtual QCoro::Task<QList<ConferenceMediaDevice>> audioInputs() = 0;
    // Every device (all kinds) after each change.
    [[nodiscard]] virtual async::Subscription onDevicesChanged(std::function<void(const QList<ConferenceMediaDevice> &)> handler) = 0;
};

// The client library's entry points: fresh rooms and local microphone tracks.
class ConferencePlatform {
public:
    virtual ~ConferencePlatform() = default;
    [[nodiscard]] virtual std::shared_ptr<ConferenceRoom> createRoom() = 0;
    virtual QCoro::Task<std::shared_ptr<ConferenceLocalAudioTrack>> createLocalAudioTrack(ConferenceAudioCaptureOptions options) = 0;
    [[nodiscard]] virtual ConferenceHardware &hardware() = 0;
    // Whether remote tracks take a playback volume of their own (setPlaybackVolume).
    [[nodiscard]] virtual bool supportsPlaybackVolume() const { return false; }
};
