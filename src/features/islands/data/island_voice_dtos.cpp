#include "features/islands/data/island_voice_dtos.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

namespace {

std::optional<QString> text(const Json &object, std::string_view key)
{
    return wire::optionalString(wire::field(object, key));
}

bool flag(const Json &object, std::string_view key)
{
    return wire::optionalBool(wire::field(object, key)).value_or(false);
}

} // namespace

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
    room.purpose = voiceRoomPurposeFromWire(text(object, "purpose").value_or(QStringLiteral("VOICE")));
    room.status = voiceRoomStatusFromWire(wire::requiredString(object, {"status"}));
    room.livekitRoomName = wire::requiredString(object, {"livekitRoomName"});
    // assetKey, position, rotation and createdByMemberId never fail and are not carried.
    room.capacity = wire::optionalInt(wire::field(object, "capacity")).value_or(8);
    room.hasPassword = flag(object, "hasPassword");
    room.closedAt = wire::optionalDateTime(wire::field(object, "closedAt"));
    for (const Json &participant : participants)
        room.participants.append(VoiceRoomParticipantDto::fromJson(participant).toDomain());
    (void)wire::requiredDateTime(object, {"createdAt"});
    (void)wire::requiredDateTime(object, {"updatedAt"});
    return {std::move(room)};
}

VoiceBubbleDto VoiceBubbleDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceBubble bubble;
    bubble.id = wire::requiredString(object, {"id"});
    bubble.islandId = wire::requiredString(object, {"islandId"});
    bubble.mediaAssetId = wire::requiredString(object, {"mediaAssetId"});
    const std::optional<std::int64_t> duration = wire::optionalInt(wire::field(object, "durationMs"));
    if (!duration || *duration < 0)
        throw FormatError("Missing required integer: durationMs");
    bubble.durationMs = *duration;
    bubble.caption = text(object, "caption");
    bubble.status = voiceBubbleStatusFromWire(text(object, "status").value_or(QString()));
    bubble.lightCount = std::max<std::int64_t>(0, wire::optionalInt(wire::field(object, "lightCount")).value_or(0));
    bubble.litByCurrentMember = wire::optionalBool(wire::field(object, "litByCurrentMember")).value_or(false);
    if (const Json *creator = wire::optionalMap(wire::field(object, "creator")))
        bubble.creator = VoiceBubbleCreator{text(*creator, "displayName"), text(*creator, "nickname")};
    return {std::move(bubble)};
}
