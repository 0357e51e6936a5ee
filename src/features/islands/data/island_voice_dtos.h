#pragma once

#include "features/islands/domain/voice_bubble.h"
#include "features/islands/domain/voice_room.h"
#include "shared/json/json_fwd.h"

// Readers of the voice rooms and voice bubbles an island snapshot embeds. Each fromJson throws
// FormatError naming the key; unknown enumeration texts read as unknown (the purpose as voice).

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
