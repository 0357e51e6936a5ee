#pragma once

#include "features/islands/domain/voice_bubble.h"
#include "features/islands/domain/voice_room.h"
#include "shared/json/json_fwd.h"

// The voice-room record, the same for the rooms an island snapshot embeds and for every answer of
// the voice-room calls (features/voice_rooms), and the voice bubbles a snapshot embeds.
//
// The room record reads its keys in a fixed order and the first failure ends it, with one of the
// FormatError messages "Missing participants list.", "Expected JSON object.", "Missing required
// string: <key>" or "Missing required date: <key>". A wrong type in an optional field gives the
// default; unknown enumeration texts read as unknown (the purpose as voice).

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

struct VoiceBubbleDto final {
    VoiceBubble bubble;

    static VoiceBubbleDto fromJson(const Json &json);
    [[nodiscard]] VoiceBubble toDomain() const { return bubble; }
};
