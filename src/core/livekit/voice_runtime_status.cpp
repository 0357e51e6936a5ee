/*
 * Gives the status enumerations their text form and derives new statuses from old ones. Changes go
 * through copyWith, which works on a copy, so a status already handed out is not altered;
 * asMicEnabled is a preset set of changes passed to it.
 */
#include "core/livekit/voice_runtime_status.h"

namespace {

// The value's number indexes the names, so each list below must keep the order of its enumeration:
// MicPermissionState 2 gives "MicPermissionState.granted". The array length is deduced, and a
// number outside it gives "unknown" instead of reading past the end.
template <size_t N>
QString enumText(const char *type, const char *const (&names)[N], int index)
{
    const char *name = index >= 0 && static_cast<size_t>(index) < N ? names[index] : "unknown";
    return QString::fromLatin1(type) + u'.' + QString::fromLatin1(name);
}

} // namespace

QString toString(VoiceRuntimeConnectionState value)
{
    static constexpr const char *names[] = {"disconnected", "connecting", "connected", "reconnecting", "disconnecting", "error"};
    return enumText("VoiceRuntimeConnectionState", names, static_cast<int>(value));
}

QString toString(MicPermissionState value)
{
    static constexpr const char *names[] = {"unknown", "prompt", "granted", "denied", "unavailable"};
    return enumText("MicPermissionState", names, static_cast<int>(value));
}

QString toString(VoiceRuntimeNetworkQuality value)
{
    static constexpr const char *names[] = {"unknown", "excellent", "good", "poor", "lost"};
    return enumText("VoiceRuntimeNetworkQuality", names, static_cast<int>(value));
}

QString toString(VoiceMicrophoneFailure value)
{
    static constexpr const char *names[] = {"denied", "missing", "busy", "insecure", "unavailable"};
    return enumText("VoiceMicrophoneFailure", names, static_cast<int>(value));
}

VoiceRuntimeStatus VoiceRuntimeStatus::copyWith(const VoiceRuntimeStatusChanges &changes) const
{
    VoiceRuntimeStatus next = *this;
    if (changes.connectionState)
        next.connectionState = *changes.connectionState;
    // This field is optional twice: an absent outer value keeps the room, while a present one
    // holding nothing clears it.
    if (changes.roomName)
        next.roomName = *changes.roomName;
    if (changes.micEnabled)
        next.micEnabled = *changes.micEnabled;
    if (changes.microphoneStateKnown)
        next.microphoneStateKnown = *changes.microphoneStateKnown;
    if (changes.micPermission)
        next.micPermission = *changes.micPermission;
    if (changes.audioInputs)
        next.audioInputs = *changes.audioInputs;
    if (changes.selectedAudioInputDeviceId)
        next.selectedAudioInputDeviceId = *changes.selectedAudioInputDeviceId;
    // Runs after the replacement above, which is what lets the clear flag win when both are given;
    // clearMessage relies on the same order.
    if (changes.clearSelectedAudioInputDevice)
        next.selectedAudioInputDeviceId.reset();
    if (changes.reconnectAttempt)
        next.reconnectAttempt = *changes.reconnectAttempt;
    if (changes.networkQuality)
        next.networkQuality = *changes.networkQuality;
    if (changes.automaticRecoveryAllowed)
        next.automaticRecoveryAllowed = *changes.automaticRecoveryAllowed;
    if (changes.message)
        next.message = *changes.message;
    if (changes.clearMessage)
        next.message.reset();
    return next;
}

VoiceRuntimeStatus VoiceRuntimeStatus::asMicEnabled(bool enabled) const
{
    VoiceRuntimeStatusChanges changes{.micEnabled = enabled, .microphoneStateKnown = true, .clearMessage = true};
    // Switching on proves the permission. Switching off proves nothing about it, so the old value
    // stays.
    if (enabled)
        changes.micPermission = MicPermissionState::granted;
    return copyWith(changes);
}

bool VoiceRuntimeStatus::equivalentTo(const VoiceRuntimeStatus &other) const
{
    return *this == other;
}
