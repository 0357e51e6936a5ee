#pragma once

#include "features/islands/domain/voice_bubble.h"
#include "features/islands/domain/voice_room.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>

#include <cstdint>
#include <optional>

// The voice-room record, the same for the rooms an island snapshot embeds and for every answer of
// the voice-room calls (features/voice_rooms), and the voice bubbles. The voice-bubble readers are
// the strict ones every bubble of the service goes through: the snapshot's and those of the
// voice-bubble routes.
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

struct VoiceBubbleCreatorDto final {
    std::optional<QString> displayName;
    std::optional<QString> nickname;

    static VoiceBubbleCreatorDto fromJson(const Json &json);
    [[nodiscard]] VoiceBubbleCreator toDomain() const { return {displayName, nickname}; }
};

struct VoiceBubblePositionDto final {
    double x = 0;
    double y = 0;

    // "Voice bubble position needs x and y." unless both are numbers.
    static VoiceBubblePositionDto fromJson(const Json &json);
    [[nodiscard]] VoiceBubblePosition toDomain() const { return {x, y}; }
};

// Ids and the status are trimmed and required; numbers are rounded half away from zero; a blank
// caption or name is none; only a JSON boolean is a boolean.
struct VoiceBubbleDto final {
    QString id;
    QString islandId;
    QString createdByMemberId;
    QString mediaAssetId;
    std::int64_t durationMs = 0;
    std::optional<QString> caption;
    std::optional<VoiceBubblePositionDto> position;
    QString status; // as sent, trimmed; compared upper-cased
    std::int64_t lightCount = 0;
    bool litByCurrentMember = false;
    QDateTime createdAt;
    std::optional<QDateTime> archivedAt;
    std::optional<VoiceBubbleCreatorDto> creator;

    static VoiceBubbleDto fromJson(const Json &json);
    [[nodiscard]] VoiceBubble toDomain() const;
};

// A required string of a voice-bubble object, trimmed: "Missing required string: <key>" when it
// is absent, no string or blank.
[[nodiscard]] QString voiceBubbleRequiredString(const Json &object, const char *key);
