#pragma once

// The transfer records of the voice-room calls. Each fromJson takes a JSON object and throws
// FormatError with one of the messages "Missing participants list.", "Missing voiceRooms list.",
// "Expected JSON object.", "Missing required string: <key>", "Missing required date: <key>";
// unknown enumeration texts never fail. The island snapshot keeps its own, more lenient reader of
// the rooms it embeds (features/islands/data/island_voice_dtos.h), hence the namespace.

#include "features/voice_rooms/domain/voice_room_values.h"
#include "shared/json/json_fwd.h"

namespace voice_rooms {

struct VoiceRoomParticipantDto final {
    VoiceRoomParticipant participant;
    static VoiceRoomParticipantDto fromJson(const Json &json);
    [[nodiscard]] VoiceRoomParticipant toDomain() const { return participant; }
};

struct VoiceRoomDto final {
    VoiceRoom room;
    static VoiceRoomDto fromJson(const Json &json);
    [[nodiscard]] VoiceRoom toDomain() const { return room; }
};

struct VoiceRoomListDto final {
    QList<VoiceRoomDto> rooms;
    std::optional<QString> nextCursor;
    static VoiceRoomListDto fromJson(const Json &json);
    [[nodiscard]] VoiceRoomList toDomain() const;
};

// The data of every single-room call.
struct VoiceRoomResponseDto final {
    VoiceRoomDto room;
    bool liveKitSyncReported = false;
    static VoiceRoomResponseDto fromJson(const Json &json);
    [[nodiscard]] VoiceRoomLeaveResult toLeaveResult() const { return {room.toDomain(), liveKitSyncReported}; }
};

struct VoiceRoomTokenDto final {
    QString mode;
    std::optional<QString> url;
    std::optional<QString> token;
    std::optional<QString> roomName;
    std::optional<QString> participantIdentity;
    std::optional<QString> entryAttemptId;
    std::optional<QString> directSignalingUrl;
    static VoiceRoomTokenDto fromJson(const Json &json);
    [[nodiscard]] VoiceRoomTokenGrant toGrant() const;
};

struct VoiceRoomMicrophonePolicyDto final {
    VoiceRoomMicrophonePolicy policy;
    static VoiceRoomMicrophonePolicyDto fromJson(const Json &json);
};

struct VoiceRoomEnterResponseDto final {
    VoiceRoomDto room;
    QString entryAttemptId;
    QString disposition; // JOINED, RESUMED or SWITCHED; nothing reads it
    VoiceRoomTokenDto grant;
    VoiceRoomMicrophonePolicyDto microphonePolicy;
    static VoiceRoomEnterResponseDto fromJson(const Json &json);
    [[nodiscard]] VoiceRoomEntryResult toDomain() const;
};

} // namespace voice_rooms
