#include "features/voice_rooms/data/voice_room_dtos.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

namespace voice_rooms {
namespace {

bool flag(const Json &object, std::string_view key)
{
    return wire::optionalBool(wire::field(object, key)).value_or(false);
}

} // namespace

VoiceRoomParticipantDto VoiceRoomParticipantDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceRoomParticipant p;
    p.id = wire::requiredString(object, {"id"});
    p.voiceRoomId = wire::requiredString(object, {"voiceRoomId"});
    p.memberId = wire::requiredString(object, {"memberId"});
    p.displayName = wire::requiredString(object, {"displayName"});
    p.avatarMediaId = wire::optionalTrimmedString(wire::field(object, "avatarMediaId"));
    p.isGloballyMuted = flag(object, "isGloballyMuted");
    (void)wire::requiredDateTime(object, {"joinedAt"});
    p.leftAt = wire::optionalDateTime(wire::field(object, "leftAt"));
    return {std::move(p)};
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
    room.purpose = voiceRoomPurposeFromWire(wire::optionalString(wire::field(object, "purpose")).value_or(QStringLiteral("VOICE")));
    room.status = voiceRoomStatusFromWire(wire::requiredString(object, {"status"}));
    room.livekitRoomName = wire::requiredString(object, {"livekitRoomName"});
    room.capacity = wire::optionalInt(wire::field(object, "capacity")).value_or(8);
    room.hasPassword = flag(object, "hasPassword");
    room.closedAt = wire::optionalDateTime(wire::field(object, "closedAt"));
    for (const Json &participant : participants)
        room.participants.append(VoiceRoomParticipantDto::fromJson(participant).toDomain());
    (void)wire::requiredDateTime(object, {"createdAt"});
    (void)wire::requiredDateTime(object, {"updatedAt"});
    return {std::move(room)};
}

VoiceRoomListDto VoiceRoomListDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const Json &rooms = wire::field(object, "voiceRooms");
    if (!rooms.is_array())
        throw FormatError("Missing voiceRooms list.");
    VoiceRoomListDto dto;
    for (const Json &room : rooms)
        dto.rooms.append(VoiceRoomDto::fromJson(room));
    dto.nextCursor = wire::optionalTrimmedString(wire::field(object, "nextCursor"));
    return dto;
}

VoiceRoomList VoiceRoomListDto::toDomain() const
{
    VoiceRoomList list;
    for (const VoiceRoomDto &room : rooms)
        list.rooms.append(room.toDomain());
    list.nextCursor = nextCursor;
    return list;
}

VoiceRoomResponseDto VoiceRoomResponseDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceRoomResponseDto dto;
    dto.room = VoiceRoomDto::fromJson(wire::field(object, "voiceRoom"));
    const auto sync = object.find("liveKitSync");
    dto.liveKitSyncReported = sync != object.end() && (sync->is_null() || sync->is_object());
    return dto;
}

VoiceRoomTokenDto VoiceRoomTokenDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceRoomTokenDto dto;
    dto.mode = wire::requiredString(object, {"mode"});
    dto.url = wire::optionalTrimmedString(wire::field(object, "url"));
    dto.token = wire::optionalTrimmedString(wire::field(object, "token"));
    dto.roomName = wire::optionalTrimmedString(wire::field(object, "roomName"));
    dto.participantIdentity = wire::optionalTrimmedString(wire::field(object, "participantIdentity"));
    dto.entryAttemptId = wire::optionalTrimmedString(wire::field(object, "entryAttemptId"));
    dto.directSignalingUrl = wire::optionalTrimmedString(wire::field(object, "directSignalingUrl"));
    return dto;
}

VoiceRoomTokenGrant VoiceRoomTokenDto::toGrant() const
{
    VoiceRoomTokenGrant grant;
    grant.token = {voiceRoomTokenModeFromWire(mode), url, roomName, participantIdentity, token.has_value()};
    grant.accessToken = token;
    grant.entryAttemptId = entryAttemptId;
    grant.directSignalingUrl = directSignalingUrl;
    return grant;
}

VoiceRoomMicrophonePolicyDto VoiceRoomMicrophonePolicyDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    return {VoiceRoomMicrophonePolicy{flag(object, "allowed"), wire::optionalTrimmedString(wire::field(object, "reason"))}};
}

VoiceRoomEnterResponseDto VoiceRoomEnterResponseDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceRoomEnterResponseDto dto;
    dto.room = VoiceRoomDto::fromJson(wire::field(object, "voiceRoom"));
    dto.entryAttemptId = wire::requiredString(object, {"entryAttemptId"});
    dto.disposition = wire::requiredString(object, {"disposition"}).toUpper();
    dto.grant = VoiceRoomTokenDto::fromJson(wire::field(object, "grant"));
    dto.microphonePolicy = VoiceRoomMicrophonePolicyDto::fromJson(wire::field(object, "microphonePolicy"));
    return dto;
}

VoiceRoomEntryResult VoiceRoomEnterResponseDto::toDomain() const
{
    return {room.toDomain(), entryAttemptId, grant.toGrant(), microphonePolicy.policy};
}

} // namespace voice_rooms
