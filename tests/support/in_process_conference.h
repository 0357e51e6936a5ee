#pragma once

#include "base/async/listener_list.h"
#include "base/async/scheduler.h"
#include "core/livekit/conference_room.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

class InProcessConferenceRoom;

// Our own conferencing client: rooms live in this process, with the local participant, remote
// participants the owner adds, their audio publications and speaking levels, and the service's
// doings (reconnects, a room move, a duplicate identity). Every wait runs on the scheduler, and
// each step can be delayed or made to fail through the script, so that the voice runtime's
// orderings can be driven in virtual time. Devices come from the hardware it is given.
class InProcessConference final : public ConferencePlatform, public std::enable_shared_from_this<InProcessConference> {
public:
    // Delays and failures of the next operations; a failure is used once.
    struct Script {
        async::Millis connectDelay{0};
        std::exception_ptr connectFailure;
        async::Millis publishDelay{0}; // from a joined fast connect to its local-track-published event
        async::Millis trackCreationDelay{0};
        std::exception_ptr trackCreationFailure;
        async::Millis microphoneDelay{0};
        std::exception_ptr microphoneFailure;
        async::Millis switchDelay{0};
        std::exception_ptr switchFailure;
        async::Millis closeDelay{0};
        std::exception_ptr closeFailure;
        async::Millis prepareDelay{0};
        async::Millis reconnectDelay{50}; // a simulated migration: reconnecting, then reconnected
        // When false, a local track's media stays enabled when asked to disable (a stuck device).
        bool tracksObeyDisable = true;
    };

    InProcessConference(std::shared_ptr<async::Scheduler> scheduler, std::shared_ptr<ConferenceHardware> hardware);
    ~InProcessConference() override;

    [[nodiscard]] std::shared_ptr<ConferenceRoom> createRoom() override;
    QCoro::Task<std::shared_ptr<ConferenceLocalAudioTrack>> createLocalAudioTrack(ConferenceAudioCaptureOptions options) override;
    [[nodiscard]] ConferenceHardware &hardware() override { return *_hardware; }
    // Remote tracks keep the playback volume they are given.
    [[nodiscard]] bool supportsPlaybackVolume() const override { return true; }

    [[nodiscard]] Script &script() { return _script; }
    [[nodiscard]] async::Scheduler &scheduler() { return *_scheduler; }
    // Every room made so far, oldest first; the newest is the one a runtime joins next.
    [[nodiscard]] const QList<std::shared_ptr<InProcessConferenceRoom>> &rooms() const { return _rooms; }
    [[nodiscard]] std::shared_ptr<InProcessConferenceRoom> newestRoom() const;
    // Local tracks created so far (stopped ones included).
    [[nodiscard]] QList<std::shared_ptr<ConferenceLocalAudioTrack>> localTracks() const;
    [[nodiscard]] int tracksCapturing() const;
    [[nodiscard]] int tracksCreated() const { return _tracksCreated; }

private:
    friend class InProcessConferenceRoom;
    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<ConferenceHardware> _hardware;
    Script _script;
    QList<std::shared_ptr<InProcessConferenceRoom>> _rooms;
    QList<std::weak_ptr<ConferenceLocalAudioTrack>> _tracks;
    int _tracksCreated = 0;
};

// One room of the in-process conference. Besides the client's side (ConferenceRoom) it offers the
// service's side to tests and benchmarks: participants join and speak, the link drops and comes
// back, the service moves or drops the local participant.
class InProcessConferenceRoom final : public ConferenceRoom, public std::enable_shared_from_this<InProcessConferenceRoom> {
public:
    explicit InProcessConferenceRoom(std::shared_ptr<InProcessConference> conference);
    ~InProcessConferenceRoom() override;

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

    // The service's side.
    void addRemoteParticipant(const QString &identity, bool subscribed = true, bool muted = false);
    void removeRemoteParticipant(const QString &identity);
    // The playback volume of the participant's first audio track, and whether its first
    // publication is received (not locally muted); none for an unknown participant.
    [[nodiscard]] std::optional<double> remotePlaybackVolume(const QString &identity) const;
    [[nodiscard]] std::optional<bool> remoteReceiving(const QString &identity) const;
    // Levels by identity; the local participant's identity stands for the local speaker.
    void speak(const QList<std::pair<QString, double>> &levels);
    void setLocalQuality(ConferenceQuality quality);
    void beginReconnecting();
    void beginResuming();
    void finishReconnect();
    void moveTo(const QString &roomName);
    void dropByService(ConferenceDisconnectReason reason);

    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] int disposeCount() const { return _disposeCount; }
    [[nodiscard]] std::optional<QString> connectedUrl() const { return _connectedUrl; }
    [[nodiscard]] QStringList preparedUrls() const { return _preparedUrls; }
    [[nodiscard]] int migrationRequests() const { return _migrations; }
    [[nodiscard]] int liveListeners() const;
    // While true, a dispose leaves the participants in place (a release the client cannot confirm).
    void keepParticipantsOnDispose(bool keep) { _keepParticipants = keep; }
    static constexpr char kLocalIdentity[] = "local";

private:
    class Listener;
    class Participant;
    class LocalParticipant;
    class Publication;
    class RemoteTrack;

    void raise(const ConferenceRoomEvent &event);
    void publishLocal(std::shared_ptr<ConferenceLocalAudioTrack> track);
    // The conference, which keeps its rooms; StateError once it is gone.
    [[nodiscard]] std::shared_ptr<InProcessConference> conference() const;

    // Weak: the conference holds its rooms, and a room that held it would keep both for ever.
    std::weak_ptr<InProcessConference> _conference;
    ConferenceRoomState _state = ConferenceRoomState::disconnected;
    std::shared_ptr<LocalParticipant> _local;
    QList<std::shared_ptr<Participant>> _remote;
    std::optional<QString> _selectedInput;
    std::optional<QString> _connectedUrl;
    QStringList _preparedUrls;
    QList<std::weak_ptr<Listener>> _listeners;
    std::vector<async::ScopedTimer> _timers;
    bool _disposed = false;
    bool _keepParticipants = false;
    int _disposeCount = 0;
    int _migrations = 0;
};

// A fixed list of devices that the owner changes by hand (the hardware of tests and benchmarks).
class FixedConferenceHardware final : public ConferenceHardware {
public:
    explicit FixedConferenceHardware(QList<ConferenceMediaDevice> devices = {}) : _devices(std::move(devices)) {}

    QCoro::Task<QList<ConferenceMediaDevice>> audioInputs() override;
    [[nodiscard]] async::Subscription onDevicesChanged(std::function<void(const QList<ConferenceMediaDevice> &)> handler) override
    {
        return _listeners.add(std::move(handler));
    }

    // Replaces the list and tells the listeners.
    void setDevices(QList<ConferenceMediaDevice> devices);
    // The next read fails.
    void failNextRead() { _failNextRead = true; }
    // Reads wait for this long (on the given scheduler) before answering.
    void delayReads(std::shared_ptr<async::Scheduler> scheduler, async::Millis delay)
    {
        _scheduler = std::move(scheduler);
        _delay = delay;
    }
    [[nodiscard]] int reads() const { return _reads; }

private:
    QList<ConferenceMediaDevice> _devices;
    async::ListenerList<const QList<ConferenceMediaDevice> &> _listeners{"fixed-hardware-listener"};
    std::shared_ptr<async::Scheduler> _scheduler;
    async::Millis _delay{0};
    bool _failNextRead = false;
    int _reads = 0;
};
