#pragma once

// The transfer records of the voice-room calls beyond the room itself (VoiceRoomDto, shared with
// the island snapshot: features/islands/data/island_voice_dtos.h). Each fromJson takes a JSON
// object and throws FormatError with one of the messages "Missing participants list.", "Missing
// voiceRooms list.", "Expected JSON object.", "Missing required string: <key>", "Missing required
// date: <key>"; unknown enumeration texts never fail.

#include "features/islands/data/island_voice_dtos.h"
#include "features/voice_rooms/domain/voice_room_values.h"
#include "shared/json/json_fwd.h"

namespace voice_rooms {

struct VoiceRoomListDto final {
    QList<VoiceRoomDto> rooms;
    std::optional<QString> nextCursor;
    static VoiceRoomListDto fromJson(const Json &json);
    [[nodiscard]] VoiceRoomList toDomain() const;
};

struct VoiceRoomLiveKitSyncDto final {
    QString mode;
    bool applied = false;
    QString status;
    std::optional<QString> providerEffect; // any string, empty included
    bool participantRemoved = false;
    static VoiceRoomLiveKitSyncDto fromJson(const Json &json);
    [[nodiscard]] VoiceRoomLiveKitSync toDomain() const;
};

// The data of every single-room call.
struct VoiceRoomResponseDto final {
    VoiceRoomDto room;
    std::optional<VoiceRoomLiveKitSyncDto> liveKitSync;
    // The key "liveKitSync" was there with an object or null.
    bool liveKitSyncReported = false;
    static VoiceRoomResponseDto fromJson(const Json &json);
    [[nodiscard]] VoiceRoomLeaveResult toLeaveResult() const;
    [[nodiscard]] VoiceRoomGlobalMuteResult toGlobalMuteResult() const;
};

// The data of the conferencing-token call and the grant of an entry.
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
    QString disposition; // JOINED, RESUMED or SWITCHED, upper-cased; nothing reads it
    VoiceRoomTokenDto grant;
    VoiceRoomMicrophonePolicyDto microphonePolicy;
    static VoiceRoomEnterResponseDto fromJson(const Json &json);
    [[nodiscard]] VoiceRoomEntryResult toDomain() const;
};

} // namespace voice_rooms
