#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "core/livekit/conference_room.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace livekit {
class JoinResponse;
class ParticipantInfo;
class SignalResponse;
} // namespace livekit
namespace webrtc {
class MediaEngine;
struct IceCandidate;
struct RtpTrackEvent;
} // namespace webrtc

class LiveKitLocalAudioTrack;
class LiveKitLocalParticipant;
class LiveKitPublication;
template <typename Base>
class LiveKitParticipantState;
using LiveKitRemoteParticipant = LiveKitParticipantState<ConferenceParticipant>;

// One room of the conferencing service: the signal session, the publisher connection (the
// microphone) and the subscriber connection (everyone else's audio), the participants as the
// service reports them and the room events the voice runtime listens to. A lost signal
// connection is resumed with the same session (the media goes on meanwhile); a resume the service
// refuses, or failed media, makes a full reconnect with the newest token.
class LiveKitConferenceRoom final : public ConferenceRoom, public std::enable_shared_from_this<LiveKitConferenceRoom> {
public:
    struct Context {
        std::shared_ptr<async::Scheduler> scheduler;
        std::function<std::shared_ptr<webrtc::MediaEngine>()> engine;
        std::function<QCoro::Task<std::shared_ptr<ConferenceLocalAudioTrack>>(ConferenceAudioCaptureOptions)> createMicrophone;
    };
    static constexpr async::Millis kJoinLimit{10000};
    static constexpr async::Millis kPublishLimit{10000};
    static constexpr int kResumeAttempts = 5;
    // What the service may make this client hold: participants of a room, audio publications of
    // one participant, media sections of the subscriber connection, the length of an id, an
    // identity or a room name, and the ICE servers of a join. Beyond these a message is dropped
    // (or, for a join, refused), never truncated into another participant or room.
    static constexpr int kMaxParticipants = 512;
    static constexpr int kMaxPublications = 16;
    static constexpr int kMaxMediaSections = 1024;
    static constexpr int kMaxNameLength = 256;
    static constexpr int kMaxIceServers = 8;
    // What the service may make this client queue: candidates before their connection's
    // description (each connection), and subscriber offers not yet answered. Beyond these the
    // service is not one this client can follow: the room ends with signalOverflow.
    static constexpr int kMaxEarlyCandidates = 64;
    static constexpr int kMaxQueuedOffers = 16;
    // Resumes and joins anew that follow one another (each less than kRecoveryCalm after the
    // last one came back) are tried this many times, waiting twice as long before each, from
    // kRecoveryBackoff up to kRecoveryBackoffLimit; then the room ends with joinFailure.
    static constexpr int kMaxRecoveries = 5;
    static constexpr async::Millis kRecoveryCalm{30000};
    static constexpr async::Millis kRecoveryBackoff{300};
    static constexpr async::Millis kRecoveryBackoffLimit{5000};
    // A link the service was not heard on for longer than this may have lost its media: the
    // service's ICE consent for our connections lapses after 30 s without answered checks, and
    // the last message heard is up to a ping interval older than the link's end. A resume after
    // such a silence cannot bring the media back (the media layer restarts no ICE): the session
    // is joined anew instead.
    static constexpr async::Millis kMediaConsentLapse{25000};

    explicit LiveKitConferenceRoom(Context context);
    ~LiveKitConferenceRoom() override;

    [[nodiscard]] ConferenceRoomState state() const override { return _state; }
    [[nodiscard]] std::shared_ptr<ConferenceLocalParticipant> localParticipant() const override;
    [[nodiscard]] QList<std::shared_ptr<ConferenceParticipant>> remoteParticipants() const override;
    [[nodiscard]] std::optional<QString> selectedAudioInputDeviceId() const override { return _selectedInput; }
    [[nodiscard]] std::shared_ptr<ConferenceRoomListener> createListener() override;
    QCoro::Task<void> prepareConnection(QString url) override;
    QCoro::Task<void> connect(QString url, QString token, std::optional<ConferenceFastConnect> fastConnect) override;
    QCoro::Task<void> switchAudioInput(QString deviceId) override;
    QCoro::Task<void> simulateMigration() override;
    QCoro::Task<void> dispose() override;

private:
    class Listener;
    struct Session;

    QCoro::Task<void> join(std::shared_ptr<Session> session);
    std::shared_ptr<Session> newSession();
    void closeSession(const std::shared_ptr<Session> &session, bool leave);
    void handle(const std::shared_ptr<Session> &session, const livekit::SignalResponse &response);
    void joined(const std::shared_ptr<Session> &session, const livekit::JoinResponse &join);
    void updateParticipant(const livekit::ParticipantInfo &info);
    void removeParticipant(const QString &sid);
    void clearRemoteParticipants();
    void remoteTrack(const std::shared_ptr<Session> &session, const webrtc::RtpTrackEvent &event);
    void attachPendingTracks(LiveKitRemoteParticipant &participant);
    void speakersChanged(const livekit::SignalResponse &response);
    void trickle(const std::shared_ptr<Session> &session, bool toPublisher, webrtc::IceCandidate candidate);
    void described(const std::shared_ptr<Session> &session, bool publisher);
    void overflow(const std::shared_ptr<Session> &session);
    void sendSyncState(const std::shared_ptr<Session> &session);
    [[nodiscard]] bool mediaConnected(const std::shared_ptr<Session> &session) const;
    [[nodiscard]] static bool unreachable(const std::exception_ptr &failure);
    QCoro::Task<void> answerSubscriber(std::shared_ptr<Session> session, QString sdp);
    QCoro::Task<void> publish(std::shared_ptr<Session> session, std::shared_ptr<LiveKitLocalAudioTrack> track);
    QCoro::Task<void> publishNow(std::shared_ptr<Session> session, std::shared_ptr<LiveKitLocalAudioTrack> track);
    QCoro::Task<void> adoptMicrophone(std::shared_ptr<Session> session, std::shared_ptr<LiveKitLocalAudioTrack> old,
                                      std::shared_ptr<LiveKitLocalAudioTrack> fresh);
    QCoro::Task<void> offerPublisher(std::shared_ptr<Session> session, std::shared_ptr<LiveKitLocalAudioTrack> track, QString cid);
    QCoro::Task<void> setMicrophoneEnabled(bool enabled, ConferenceAudioCaptureOptions options);
    void signalLost(const std::shared_ptr<Session> &session);
    QCoro::Task<void> recover(std::shared_ptr<Session> session, bool resume);
    void ended(ConferenceDisconnectReason reason);
    void raise(const ConferenceRoomEvent &event);
    void sendMute(const QString &trackSid, bool muted);
    void sendTrackEnabled(const QString &trackSid, bool enabled);

    Context _context;
    std::shared_ptr<webrtc::MediaEngine> _engine;
    ConferenceRoomState _state = ConferenceRoomState::disconnected;
    std::shared_ptr<Session> _session;
    QString _url;
    QString _token;
    QString _roomName;
    std::shared_ptr<LiveKitLocalParticipant> _local;
    QList<std::shared_ptr<LiveKitRemoteParticipant>> _remote;
    // Remote tracks whose publication the service has not announced yet, by track sid.
    QHash<QString, std::shared_ptr<ConferenceTrack>> _unclaimedTracks;
    QHash<QString, double> _speakers; // participant sid -> level, of the active speakers
    std::optional<QString> _selectedInput;
    std::shared_ptr<LiveKitLocalAudioTrack> _microphone;
    QList<std::weak_ptr<Listener>> _listeners;
    bool _disposed = false;
    bool _recovering = false;
    int _recoveries = 0; // in a row, see kMaxRecoveries
    std::optional<async::Millis> _lastRecovered;
};
