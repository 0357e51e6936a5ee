#pragma once

#include "base/async/subscription.h"
#include "core/livekit/voice_runtime_status.h"
#include "shared/json/json_fwd.h"

#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

// The one conferencing connection of the client, as the voice rooms, the island home, the
// settings and the diagnostics page use it. The only implementation is LiveKitVoiceRuntime
// (voice_runtime_provider.h holds the application's one).

struct VoiceRuntimeConnectRequest final {
    QString url;   // conferencing service URL, non-empty
    QString token; // access token, non-empty; never logged
    std::optional<QString> directSignalingUrl;
    QString roomName;
    QString participantIdentity;
    bool enableMicOnConnect = false;
};

struct VoiceRuntimeDisconnectResult final {
    VoiceRuntimeStatus status;
    bool confirmed = false;
};

struct VoiceRuntimeRoomMove final {
    QString roomName;
};

// Levels in [0, 1]; a value that is not a number counts as 1.
class VoiceRuntimeAudioLevels final {
public:
    VoiceRuntimeAudioLevels() = default;
    VoiceRuntimeAudioLevels(double localLevel, QMap<QString, double> remoteLevels);

    [[nodiscard]] double localLevel() const { return _local; }
    [[nodiscard]] const QMap<QString, double> &remoteLevels() const { return _remote; }
    [[nodiscard]] bool isZero() const { return _local == 0 && _remote.isEmpty(); }

    [[nodiscard]] static double clampLevel(double level);

private:
    double _local = 0;
    QMap<QString, double> _remote;
};

enum class VoiceParticipantAudioControl { volume, localMute };
enum class VoiceParticipantAudioApplyState { applied, pending, failed, unsupported };

struct VoiceParticipantAudioApplyResult final {
    QString participantIdentity;
    VoiceParticipantAudioControl control = VoiceParticipantAudioControl::volume;
    VoiceParticipantAudioApplyState state = VoiceParticipantAudioApplyState::pending;
    std::optional<QString> message;
    friend bool operator==(const VoiceParticipantAudioApplyResult &, const VoiceParticipantAudioApplyResult &) = default;
};

// A failure with a message callers may show unchanged (Chinese for the user; the few English ones
// mark a caller's misuse).
class VoiceRuntimeException : public std::exception {
public:
    explicit VoiceRuntimeException(QString message);
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] const char *what() const noexcept override { return _text.c_str(); }

private:
    QString _message;
    std::string _text; // "VoiceRuntimeException: " + message
};

// A microphone operation that did not answer within 8 s.
class VoiceRuntimeOperationTimeoutException final : public VoiceRuntimeException {
public:
    VoiceRuntimeOperationTimeoutException();
};

class VoiceRuntime {
public:
    template <typename T>
    using Listener = std::function<void(const T &)>;

    virtual ~VoiceRuntime() = default;

    [[nodiscard]] virtual const VoiceRuntimeStatus &status() const = 0;
    // Every status change that is not equivalent to the previous one, delivered after the change
    // (never inside the call that made it); no replay.
    [[nodiscard]] virtual async::Subscription onStatus(Listener<VoiceRuntimeStatus> listener) = 0;
    // At most one snapshot per 100 ms, plus zero levels when tracks are silenced or the room drops.
    [[nodiscard]] virtual async::Subscription onAudioLevels(Listener<VoiceRuntimeAudioLevels> listener) = 0;
    [[nodiscard]] virtual async::Subscription onRoomMove(Listener<VoiceRuntimeRoomMove> listener) = 0;
    [[nodiscard]] virtual async::Subscription onParticipantAudio(Listener<VoiceParticipantAudioApplyResult> listener) = 0;
    [[nodiscard]] virtual bool supportsRemoteParticipantVolume() const = 0;

    // Each returns the status at its end; failures are VoiceRuntimeException.
    virtual QCoro::Task<VoiceRuntimeStatus> connect(VoiceRuntimeConnectRequest request) = 0;
    virtual QCoro::Task<VoiceRuntimeStatus> disconnect() = 0;
    virtual QCoro::Task<VoiceRuntimeStatus> setMicrophoneEnabled(bool enabled) = 0;
    virtual QCoro::Task<VoiceRuntimeStatus> refreshAudioInputs() = 0;
    virtual QCoro::Task<VoiceRuntimeStatus> selectAudioInputDevice(QString deviceId) = 0;

    virtual QCoro::Task<VoiceParticipantAudioApplyResult> setRemoteParticipantVolume(QString identity, double volume) = 0;
    virtual QCoro::Task<VoiceParticipantAudioApplyResult> setRemoteParticipantMuted(QString identity, bool muted) = 0;
    virtual void clearRemoteParticipantAudioPreference(const QString &identity) = 0;

    // Seven keys in a fixed order; the four that need a connection are null without one.
    [[nodiscard]] virtual Json audioDiagnostic() const = 0;
    // Deep copies of the last three connection attempts, oldest first.
    [[nodiscard]] virtual QList<Json> connectionDiagnostics() const = 0;
    // Not disconnecting, not disposed, and the room itself reports connected.
    [[nodiscard]] virtual bool canSimulateCurrentReconnect() const = 0;
    virtual QCoro::Task<void> simulateCurrentReconnect() = 0;
};
