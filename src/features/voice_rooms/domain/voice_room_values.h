#pragma once

// The values in which the client holds an island's voice rooms beyond the room itself (which the
// island snapshot shares, features/islands/domain/voice_room.h), and the commands that create and
// change rooms.

#include "features/islands/domain/voice_room.h"
#include "shared/contracts/scene_publication_source.h"
#include "shared/json/json_fwd.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// A room's point on the island plane, x and y in 0..1; used only by the create and update commands.
struct VoiceRoomPosition final {
    double x = 0;
    double y = 0;
    friend bool operator==(const VoiceRoomPosition &, const VoiceRoomPosition &) = default;
};

struct VoiceRoomList final {
    QList<VoiceRoom> rooms;
    // Present when the service has a further page.
    std::optional<QString> nextCursor;
};

enum class VoiceRoomTokenMode { mock, livekit, unknown };

// The non-secret part of a conferencing grant: what the voice-rooms state keeps.
struct VoiceRoomToken final {
    VoiceRoomTokenMode mode = VoiceRoomTokenMode::unknown;
    std::optional<QString> url;
    std::optional<QString> roomName;
    std::optional<QString> participantIdentity;
    bool hasToken = false;
    friend bool operator==(const VoiceRoomToken &, const VoiceRoomToken &) = default;
};

struct VoiceRoomTokenGrant final {
    VoiceRoomToken token;
    // Handed to the conferencing runtime when connecting; never part of a state value.
    std::optional<QString> accessToken;
    std::optional<QString> entryAttemptId;
    std::optional<QString> directSignalingUrl;
};

struct VoiceRoomMicrophonePolicy final {
    bool allowed = false;
    std::optional<QString> reason;
};

struct VoiceRoomEntryResult final {
    VoiceRoom room;
    QString entryAttemptId; // as the service returned it
    VoiceRoomTokenGrant grant;
    VoiceRoomMicrophonePolicy microphonePolicy;
};

enum class VoiceRoomLiveKitSyncMode { mock, livekit, unknown };
enum class VoiceRoomLiveKitSyncStatus { notConfigured, applied, failed, unknown };
enum class VoiceRoomProviderEffect { permissionsUpdated, removedFallback, pending, unknown };

// The service's report of how a room change reached the conferencing service.
struct VoiceRoomLiveKitSync final {
    VoiceRoomLiveKitSyncMode mode = VoiceRoomLiveKitSyncMode::unknown;
    bool applied = false;
    VoiceRoomLiveKitSyncStatus status = VoiceRoomLiveKitSyncStatus::unknown;
    VoiceRoomProviderEffect providerEffect = VoiceRoomProviderEffect::unknown;
    bool participantRemoved = false; // the wire "fallback" was "participant_removed"

    // A pending or fallback effect, a removed participant, or an unapplied report that failed or
    // found no conferencing configured.
    [[nodiscard]] bool requiresAttention() const;
    friend bool operator==(const VoiceRoomLiveKitSync &, const VoiceRoomLiveKitSync &) = default;
};

struct VoiceRoomLeaveResult final {
    VoiceRoom room;
    std::optional<VoiceRoomLiveKitSync> liveKitSync;
    // The response carried the key "liveKitSync" with an object or null.
    bool liveKitSyncReported = false;
};

struct VoiceRoomGlobalMuteResult final {
    std::optional<VoiceRoomLiveKitSync> liveKitSync;
};

// "voiceRoom.participant.moved": an administrator moved a member between two rooms.
struct VoiceRoomParticipantMovedEvent final {
    QString sourceVoiceRoomId;
    QString targetVoiceRoomId;
    QString targetMemberId;

    // The three ids trimmed and non-empty, source and target different; nothing otherwise.
    // Never throws, whatever the payload.
    [[nodiscard]] static std::optional<VoiceRoomParticipantMovedEvent> tryParse(const Json &payload);
    friend bool operator==(const VoiceRoomParticipantMovedEvent &, const VoiceRoomParticipantMovedEvent &) = default;
};

// False without a member id; else whether the event moves exactly that member.
[[nodiscard]] bool isVoiceRoomParticipantMoveForMember(const VoiceRoomParticipantMovedEvent &event,
                                                       const std::optional<QString> &memberId);

struct VoiceRoomPlacement final {
    QString islandId;
    VoiceRoomPurpose purpose = VoiceRoomPurpose::voice;
    QString assetKey; // e.g. "voice-room-basic"
    VoiceRoomPosition position;
    std::optional<QString> name; // blank: the service's default name
    double rotation = 0;         // degrees
    std::int64_t capacity = 8;   // the most active participants
    std::optional<QString> password; // blank: none
    // The published scene the user's preview started from.
    std::optional<ScenePublicationSource> publicationSource;
};

// Both password dialogs (entering a protected room, setting up a new one) read the typed password
// the same way: surrounding white space is not part of it (a stray blank from pasting would
// otherwise lock the room with a password nobody types).
[[nodiscard]] inline QString voiceRoomPasswordFromInput(const QString &typed) { return typed.trimmed(); }

inline constexpr char16_t voiceRoomPasswordMissingMessage[] = u"请输入房间密码。";

// An absent field is left out of the request and stays as it is.
struct VoiceRoomUpdate final {
    QString islandId;
    QString voiceRoomId;
    std::optional<QString> name;
    std::optional<QString> assetKey;
    std::optional<VoiceRoomPosition> position;
    std::optional<double> rotation;
    std::optional<std::int64_t> capacity;
    std::optional<ScenePublicationSource> publicationSource;
};

// None of these fails: an unrecognised text reads as unknown.
// Exactly "mock" or "livekit".
[[nodiscard]] VoiceRoomTokenMode voiceRoomTokenModeFromWire(const QString &text);
[[nodiscard]] VoiceRoomLiveKitSyncMode voiceRoomLiveKitSyncModeFromWire(const QString &text);
// Exactly "not_configured", "applied" or "failed".
[[nodiscard]] VoiceRoomLiveKitSyncStatus voiceRoomLiveKitSyncStatusFromWire(const QString &text);
// "permissions_updated" (or "permission_updated"), "removed_fallback", "pending"; none is unknown.
[[nodiscard]] VoiceRoomProviderEffect voiceRoomProviderEffectFromWire(const std::optional<QString> &text);
