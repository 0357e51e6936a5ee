#include "features/islands/data/island_voice_dtos.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

namespace {

// Not trimmed here; the fields that need trimming call optionalTrimmedString instead.
std::optional<QString> text(const Json &object, std::string_view key)
{
    return wire::optionalString(wire::field(object, key));
}

// An absent flag reads as false, so a room without hasPassword counts as having none.
bool flag(const Json &object, std::string_view key)
{
    return wire::optionalBool(wire::field(object, key)).value_or(false);
}

} // namespace

// joinedAt is required although the domain object does not keep it, so removing that seemingly
// idle read would let through participants that are now rejected. leftAt is optional and is kept.
VoiceRoomParticipantDto VoiceRoomParticipantDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceRoomParticipant participant;
    participant.id = wire::requiredString(object, {"id"});
    participant.voiceRoomId = wire::requiredString(object, {"voiceRoomId"});
    participant.memberId = wire::requiredString(object, {"memberId"});
    participant.displayName = wire::requiredString(object, {"displayName"});
    participant.avatarMediaId = wire::optionalTrimmedString(wire::field(object, "avatarMediaId"));
    participant.isGloballyMuted = flag(object, "isGloballyMuted");
    (void)wire::requiredDateTime(object, {"joinedAt"});
    participant.leftAt = wire::optionalDateTime(wire::field(object, "leftAt"));
    // lastHeartbeatAt, globallyMutedByMemberId and globallyMutedAt are optional and not carried.
    return {std::move(participant)};
}

// Without a participants array the room fails even if its id is missing too. An empty array is
// fine and gives a room with nobody in it.
VoiceRoomDto VoiceRoomDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    // Tested before any other key.
    const Json &participants = wire::field(object, "participants");
    if (!participants.is_array())
        throw FormatError("Missing participants list.");
    VoiceRoom room;
    room.id = wire::requiredString(object, {"id"});
    room.islandId = wire::requiredString(object, {"islandId"});
    room.name = wire::requiredString(object, {"name"});
    // A missing purpose is replaced by "VOICE" before conversion, whereas a missing status is an
    // error.
    room.purpose = voiceRoomPurposeFromWire(text(object, "purpose").value_or(QStringLiteral("VOICE")));
    room.status = voiceRoomStatusFromWire(wire::requiredString(object, {"status"}));
    room.livekitRoomName = wire::requiredString(object, {"livekitRoomName"});
    // assetKey, position, rotation and createdByMemberId never fail and are not carried.
    room.capacity = wire::optionalInt(wire::field(object, "capacity")).value_or(8);
    room.hasPassword = flag(object, "hasPassword");
    room.closedAt = wire::optionalDateTime(wire::field(object, "closedAt"));
    // Participants are decoded before createdAt and updatedAt are checked, so a bad participant is
    // reported ahead of a bad room date. Moving the loop would change which error callers see.
    for (const Json &participant : participants)
        room.participants.append(VoiceRoomParticipantDto::fromJson(participant).toDomain());
    (void)wire::requiredDateTime(object, {"createdAt"});
    (void)wire::requiredDateTime(object, {"updatedAt"});
    return {std::move(room)};
}

// The strict counterpart of optionalTrimmedString: where that gives no text, this throws and names
// the key. The string is moved out of the local optional instead of being copied.
QString voiceBubbleRequiredString(const Json &object, const char *key)
{
    if (auto text = wire::optionalTrimmedString(wire::field(object, key)))
        return *std::move(text);
    throw FormatError(std::string("Missing required string: ") + key);
}

// Both names may be absent; an empty object still gives a creator, one with neither name set.
VoiceBubbleCreatorDto VoiceBubbleCreatorDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    return {wire::optionalTrimmedString(wire::field(object, "displayName")),
            wire::optionalTrimmedString(wire::field(object, "nickname"))};
}

// One missing coordinate fails the position as a whole: {"x": 3} throws and does not become (3,
// 0).
VoiceBubblePositionDto VoiceBubblePositionDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const auto x = wire::optionalDouble(wire::field(object, "x"));
    const auto y = wire::optionalDouble(wire::field(object, "y"));
    if (!x || !y)
        throw FormatError("Voice bubble position needs x and y.");
    return {*x, *y};
}

VoiceBubbleDto VoiceBubbleDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceBubbleDto dto;
    dto.id = voiceBubbleRequiredString(object, "id");
    dto.islandId = voiceBubbleRequiredString(object, "islandId");
    dto.createdByMemberId = voiceBubbleRequiredString(object, "createdByMemberId");
    dto.mediaAssetId = voiceBubbleRequiredString(object, "mediaAssetId");
    dto.durationMs = wire::requiredInt(object, {"durationMs"});
    dto.caption = wire::optionalTrimmedString(wire::field(object, "caption"));
    // Optional, but strict once present: with no object here the bubble simply has no position,
    // while an object lacking x or y throws and fails the bubble. The creator below is skipped in
    // the same way.
    if (wire::optionalMap(wire::field(object, "position")))
        dto.position = VoiceBubblePositionDto::fromJson(wire::field(object, "position"));
    dto.status = voiceBubbleRequiredString(object, "status");
    dto.lightCount = wire::optionalInt(wire::field(object, "lightCount")).value_or(0);
    dto.litByCurrentMember = wire::optionalBool(wire::field(object, "litByCurrentMember")).value_or(false);
    dto.createdAt = wire::requiredDateTime(object, {"createdAt"});
    dto.archivedAt = wire::optionalDateTime(wire::field(object, "archivedAt"));
    if (wire::optionalMap(wire::field(object, "creator")))
        dto.creator = VoiceBubbleCreatorDto::fromJson(wire::field(object, "creator"));
    return dto;
}

// Status stays text until this point and becomes an enumeration here, so fromJson checks only that
// it is not blank. The position, the creating member's id and the two dates are not passed on;
// code that needs them must read the DTO.
VoiceBubble VoiceBubbleDto::toDomain() const
{
    VoiceBubble bubble;
    bubble.id = id;
    bubble.islandId = islandId;
    bubble.mediaAssetId = mediaAssetId;
    bubble.durationMs = durationMs;
    bubble.caption = caption;
    bubble.status = voiceBubbleStatusFromWire(status);
    bubble.lightCount = lightCount;
    bubble.litByCurrentMember = litByCurrentMember;
    if (creator)
        bubble.creator = creator->toDomain();
    return bubble;
}
