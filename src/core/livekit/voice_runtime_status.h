#pragma once

#include <QList>
#include <QString>

#include <optional>

// The one conferencing connection's state as the voice rooms, the island home and the settings
// read it. Values compare by identity of their enumerators; the text form of a value is the
// enumeration's name, a point and the value's name ("VoiceRuntimeConnectionState.connected").

enum class VoiceRuntimeConnectionState { disconnected, connecting, connected, reconnecting, disconnecting, error };
enum class MicPermissionState { unknown, prompt, granted, denied, unavailable };
enum class VoiceRuntimeNetworkQuality { unknown, excellent, good, poor, lost };
enum class VoiceMicrophoneFailure { denied, missing, busy, insecure, unavailable };

[[nodiscard]] QString toString(VoiceRuntimeConnectionState value);
[[nodiscard]] QString toString(MicPermissionState value);
[[nodiscard]] QString toString(VoiceRuntimeNetworkQuality value);
[[nodiscard]] QString toString(VoiceMicrophoneFailure value);

struct AudioInputDeviceSummary final {
    QString deviceId;
    QString label; // never empty: "麦克风 N" for a device without a label (N its 1-based position)
    bool selected = false;
    friend bool operator==(const AudioInputDeviceSummary &, const AudioInputDeviceSummary &) = default;
};

// The fields `copyWith` replaces; an absent one keeps the old value. The two clear flags win over
// a replacement given with them.
struct VoiceRuntimeStatusChanges {
    std::optional<VoiceRuntimeConnectionState> connectionState;
    std::optional<std::optional<QString>> roomName;
    std::optional<bool> micEnabled;
    std::optional<bool> microphoneStateKnown;
    std::optional<MicPermissionState> micPermission;
    std::optional<QList<AudioInputDeviceSummary>> audioInputs;
    std::optional<QString> selectedAudioInputDeviceId;
    std::optional<int> reconnectAttempt;
    std::optional<VoiceRuntimeNetworkQuality> networkQuality;
    std::optional<bool> automaticRecoveryAllowed;
    std::optional<QString> message;
    bool clearMessage = false;
    bool clearSelectedAudioInputDevice = false;
};

// Immutable; the default value is the idle status. A status cannot be copied to another
// participant identity: only a new status carries one.
struct VoiceRuntimeStatus final {
    VoiceRuntimeConnectionState connectionState = VoiceRuntimeConnectionState::disconnected;
    std::optional<QString> roomName;
    std::optional<QString> participantIdentity;
    bool micEnabled = false;
    bool microphoneStateKnown = true;
    MicPermissionState micPermission = MicPermissionState::unknown;
    QList<AudioInputDeviceSummary> audioInputs;
    std::optional<QString> selectedAudioInputDeviceId;
    int reconnectAttempt = 0;
    VoiceRuntimeNetworkQuality networkQuality = VoiceRuntimeNetworkQuality::unknown;
    bool automaticRecoveryAllowed = true;
    std::optional<QString> message;

    [[nodiscard]] static VoiceRuntimeStatus idle() { return {}; }

    [[nodiscard]] VoiceRuntimeStatus copyWith(const VoiceRuntimeStatusChanges &changes) const;
    // The microphone confirmed on or off: state known, permission granted when on, message cleared.
    [[nodiscard]] VoiceRuntimeStatus asMicEnabled(bool enabled) const;
    // Every field equal, the input lists position by position.
    [[nodiscard]] bool equivalentTo(const VoiceRuntimeStatus &other) const;
    [[nodiscard]] bool isConnected() const { return connectionState == VoiceRuntimeConnectionState::connected; }

    friend bool operator==(const VoiceRuntimeStatus &, const VoiceRuntimeStatus &) = default;
};
