#pragma once

#include "base/async/listener_list.h"
#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "core/config/native_audio_interruptions.h"
#include "core/livekit/conference_room.h"
#include "core/livekit/voice_runtime.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class LiveKitParticipantAudioAdapter;
class VoiceConnectionLog;
class VoiceRuntimeLifecycleQueue;

// The application's lifecycle as the runtime is told it.
enum class VoiceAppLifecycleState { resumed, inactive, hidden, paused, detached };

// The voice runtime over the conferencing client. It owns one room at a time and joins a fresh
// room after every confirmed close (a closed room is never reused). Work is ordered by two serial
// queues (connects and device selections; microphone operations), one shared disconnect and room
// close, and five counters that every step compares again after each wait:
//   _operationEpoch        connect and disconnect calls, a change of connection state, room name
//                          or identity, a fresh room, a reconnected room;
//   _connectGeneration     connect and disconnect calls;
//   _microphoneGeneration  microphone calls, disconnect, loss of audio focus, capture stops;
//   _deviceGeneration      device refreshes and selections, device changes, lifecycle changes;
//   _interruptionGeneration  loss of audio focus.
// Single UI thread; created through create() (its coroutines hold it alive while they run).
class LiveKitVoiceRuntime final : public VoiceRuntime, public std::enable_shared_from_this<LiveKitVoiceRuntime> {
public:
    using RoomFactory = std::function<std::shared_ptr<ConferenceRoom>()>;
    using AudioTrackFactory = std::function<QCoro::Task<std::shared_ptr<ConferenceLocalAudioTrack>>(ConferenceAudioCaptureOptions)>;
    using SignalingProbe = std::function<QCoro::Task<bool>(QUrl, async::Millis)>;

    struct Dependencies {
        std::shared_ptr<async::Scheduler> scheduler;
        std::shared_ptr<ConferencePlatform> platform;
        // The compiled-in conferencing URL, warmed by prepareConnection().
        QString serviceUrl;
        // Defaults: the platform's rooms and tracks; the probe answers false.
        RoomFactory roomFactory;
        AudioTrackFactory createAudioTrack;
        SignalingProbe probeDirectSignaling;
        std::unique_ptr<NativeAudioInterruptionSource> audioInterruptions;
        bool stopCaptureWhenHidden = false;
    };

    static std::shared_ptr<LiveKitVoiceRuntime> create(Dependencies dependencies);
    ~LiveKitVoiceRuntime() override;

    [[nodiscard]] const VoiceRuntimeStatus &status() const override { return _status; }
    [[nodiscard]] async::Subscription onStatus(Listener<VoiceRuntimeStatus> listener) override;
    [[nodiscard]] async::Subscription onAudioLevels(Listener<VoiceRuntimeAudioLevels> listener) override;
    [[nodiscard]] async::Subscription onRoomMove(Listener<VoiceRuntimeRoomMove> listener) override;
    [[nodiscard]] async::Subscription onParticipantAudio(Listener<VoiceParticipantAudioApplyResult> listener) override;
    [[nodiscard]] bool supportsRemoteParticipantVolume() const override;

    QCoro::Task<VoiceRuntimeStatus> connect(VoiceRuntimeConnectRequest request) override;
    QCoro::Task<VoiceRuntimeStatus> disconnect() override;
    QCoro::Task<VoiceRuntimeStatus> setMicrophoneEnabled(bool enabled) override;
    QCoro::Task<VoiceRuntimeStatus> refreshAudioInputs() override;
    QCoro::Task<VoiceRuntimeStatus> selectAudioInputDevice(QString deviceId) override;
    QCoro::Task<VoiceParticipantAudioApplyResult> setRemoteParticipantVolume(QString identity, double volume) override;
    QCoro::Task<VoiceParticipantAudioApplyResult> setRemoteParticipantMuted(QString identity, bool muted) override;
    void clearRemoteParticipantAudioPreference(const QString &identity) override;

    [[nodiscard]] Json audioDiagnostic() const override;
    [[nodiscard]] QList<Json> connectionDiagnostics() const override;
    [[nodiscard]] bool canSimulateCurrentReconnect() const override;
    QCoro::Task<void> simulateCurrentReconnect() override;

    // Warms the signalling connection to the service URL (at most 2 s); never fails.
    QCoro::Task<void> prepareConnection();
    void observeAppLifecycle(VoiceAppLifecycleState state);
    void observeAudioInterruption(NativeAudioInterruption kind);
    QCoro::Task<void> dispose();
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    // The direct route when it is a bare wss origin whose https "/health" answers 200 within
    // 500 ms; otherwise `url`.
    static QCoro::Task<QString> selectVoiceRuntimeSignalingUrl(async::Scheduler &scheduler, SignalingProbe probe,
                                                                std::optional<QString> directSignalingUrl, QString url);

private:
    struct ConnectingMicrophone;
    struct PreparedMicrophone;
    struct ConnectAttempt;

    explicit LiveKitVoiceRuntime(Dependencies dependencies);
    void construct();

    // Status publication: the only writer of _status.
    void setStatus(VoiceRuntimeStatus next);
    [[nodiscard]] bool captureLifecycleAllowed() const;
    [[nodiscard]] bool deviceForeground() const;
    [[nodiscard]] ConferenceAudioCaptureOptions captureOptions() const;

    // Connecting.
    QCoro::Task<VoiceRuntimeStatus> runConnect(VoiceRuntimeConnectRequest request, quint64 generation);
    QCoro::Task<void> endPreviousRoom(quint64 generation);
    QCoro::Task<VoiceRuntimeStatus> joinRoom(VoiceRuntimeConnectRequest request, quint64 generation,
                                             std::shared_ptr<ConferenceRoom> room, std::shared_ptr<ConnectAttempt> attempt,
                                             std::optional<async::SharedFuture<QString>> route, quint64 interruption);
    [[nodiscard]] bool connectCancelled(quint64 generation) const;
    void requireNotCancelled(quint64 generation) const;
    [[nodiscard]] VoiceRuntimeStatus requestStatus(const VoiceRuntimeConnectRequest &request, VoiceRuntimeConnectionState state,
                                                   MicPermissionState permission, std::optional<QString> message = std::nullopt) const;
    void beginConnectionTiming();
    void recordConnectionStage(const char *stage);
    quint64 beginAudioFocusConnect();
    void finishAudioFocusConnect(quint64 generation);

    // Fast-connect microphone.
    [[nodiscard]] bool captureCurrent(const std::shared_ptr<ConferenceRoom> &room, quint64 connectGeneration,
                                      quint64 microphoneGeneration) const;
    QCoro::Task<PreparedMicrophone> prepareConnectMicrophone(std::shared_ptr<ConferenceRoom> room, quint64 connectGeneration);
    QCoro::Task<bool> confirmConnectMicrophone(std::shared_ptr<ConnectingMicrophone> microphone);
    QCoro::Task<void> retireConnectMicrophone(std::shared_ptr<ConnectingMicrophone> microphone);
    bool stopConnectingMicrophone(const std::shared_ptr<ConferenceRoom> &ownedRoom = {});

    // Room events and levels.
    void bindRoomEvents(const std::shared_ptr<ConferenceRoom> &room);
    void handleRoomEvent(const std::shared_ptr<ConferenceRoom> &room, const ConferenceRoomEvent &event);
    [[nodiscard]] bool roomCurrent(const std::shared_ptr<ConferenceRoom> &room) const;
    void scheduleAudioLevels(const QList<ConferenceSpeaker> &speakers);
    void flushAudioLevels();
    void emitAudioLevels(const VoiceRuntimeAudioLevels &levels);

    // Microphone.
    QCoro::Task<VoiceRuntimeStatus> setMicrophoneEnabledNow(bool enabled);
    QCoro::Task<void> microphoneStep(bool enabled, quint64 epoch, quint64 generation, std::shared_ptr<ConferenceRoom> room,
                                     std::shared_ptr<ConferenceLocalParticipant> participant);

    // Disconnect and the owned-room close.
    QCoro::Task<VoiceRuntimeStatus> disconnectInner();
    async::SharedFuture<void> beginOwnedRoomClose();
    static QCoro::Task<void> closeRoom(std::shared_ptr<ConferenceRoom> room, std::shared_ptr<ConferenceRoomListener> listener,
                                       std::optional<async::SharedFuture<void>> selection);
    void replaceRetiredRoom();
    void silenceRoomTracks(std::shared_ptr<ConferenceRoom> ownedRoom = {});
    bool silenceLocalMicrophone(const std::shared_ptr<ConferenceRoom> &room);
    bool stopAudioTrack(const std::shared_ptr<ConferenceTrack> &track);

    // Devices, interruptions, lifecycle.
    QCoro::Task<VoiceRuntimeStatus> refreshDevices();
    QCoro::Task<VoiceRuntimeStatus> selectDevice(QString deviceId, quint64 epoch);
    [[nodiscard]] bool devicesCurrent(quint64 epoch, quint64 generation) const;
    void publishDevices(const QList<ConferenceMediaDevice> &inputs);
    void observeDevices(const QList<ConferenceMediaDevice> &devices);
    QCoro::Task<QList<ConferenceMediaDevice>> readAudioInputs();
    QCoro::Task<void> switchAudioInput(ConferenceMediaDevice device);

    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<ConferencePlatform> _platform;
    QString _serviceUrl;
    RoomFactory _roomFactory;
    AudioTrackFactory _createAudioTrack;
    SignalingProbe _probeDirectSignaling;
    std::unique_ptr<NativeAudioInterruptionSource> _audioInterruptionSource;
    std::unique_ptr<QObject> _audioInterruptionContext;
    bool _stopCaptureWhenHidden = false;

    std::shared_ptr<ConferenceRoom> _room;
    bool _roomRetired = false;
    std::shared_ptr<ConferenceRoomListener> _listener;
    std::shared_ptr<ConnectingMicrophone> _connectingMicrophone;
    std::optional<QString> _preferredAudioInputDeviceId;

    async::ListenerList<const VoiceRuntimeStatus &> _statusListeners{"voice-runtime-status-listener"};
    async::ListenerList<const VoiceRuntimeAudioLevels &> _levelListeners{"voice-runtime-level-listener"};
    async::ListenerList<const VoiceRuntimeRoomMove &> _roomMoveListeners{"voice-runtime-room-move-listener"};
    bool _streamsClosed = false;

    VoiceRuntimeStatus _status;
    std::unique_ptr<VoiceConnectionLog> _connectionLog;
    std::optional<async::Millis> _connectionStartedAt;
    std::shared_ptr<VoiceRuntimeLifecycleQueue> _connectionQueue;
    std::shared_ptr<VoiceRuntimeLifecycleQueue> _microphoneQueue;
    std::unique_ptr<LiveKitParticipantAudioAdapter> _participantAudio;
    std::optional<async::SharedFuture<VoiceRuntimeStatus>> _disconnectInFlight;
    std::optional<async::SharedFuture<void>> _roomCloseInFlight;
    std::optional<async::SharedFuture<void>> _deviceSelectionInFlight;

    bool _disposed = false;
    bool _disconnectRequested = false;
    bool _audioInterrupted = false;
    bool _connectInterrupted = false;
    quint64 _operationEpoch = 0;
    quint64 _connectGeneration = 0;
    quint64 _microphoneGeneration = 0;
    quint64 _deviceGeneration = 0;
    quint64 _interruptionGeneration = 0;
    std::optional<VoiceAppLifecycleState> _lifecycle;

    async::Subscription _deviceChanges;
    async::ScopedTimer _levelFlushTimer;
    std::optional<async::Millis> _lastLevelEmission;
    std::optional<VoiceRuntimeAudioLevels> _pendingLevels;
};
