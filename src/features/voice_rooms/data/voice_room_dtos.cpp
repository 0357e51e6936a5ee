/*
 * Reads the JSON of voice-room responses into DTOs and converts those into domain values. It works
 * in two steps: fromJson checks the structure and throws when a required part is missing, and the
 * conversion methods then map the wire texts to enumerations. Nested parts are parsed by their own
 * fromJson, so one malformed part fails the whole response. The room itself is parsed by
 * VoiceRoomDto.
 */
#include "features/voice_rooms/data/voice_room_dtos.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"
#include "shared/text/utf16.h"

namespace voice_rooms {
namespace {

// A flag without a value counts as false, so a missing "applied" or "allowed" takes the negative
// reading.
bool flag(const Json &object, std::string_view key)
{
    return wire::optionalBool(wire::field(object, key)).value_or(false);
}

std::optional<QString> trimmed(const Json &object, std::string_view key)
{
    return wire::optionalTrimmedString(wire::field(object, key));
}

} // namespace

VoiceRoomListDto VoiceRoomListDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const Json &rooms = wire::field(object, "voiceRooms");
    // A missing or null list is an error, whereas an empty array is a valid page with no rooms.
    if (!rooms.is_array())
        throw FormatError("Missing voiceRooms list.");
    VoiceRoomListDto dto;
    // There is no skipping: a single room that fails to parse makes the whole page fail.
    for (const Json &room : rooms)
        dto.rooms.append(VoiceRoomDto::fromJson(room));
    dto.nextCursor = trimmed(object, "nextCursor");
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

VoiceRoomLiveKitSyncDto VoiceRoomLiveKitSyncDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceRoomLiveKitSyncDto dto;
    dto.mode = wire::requiredString(object, {"mode"});
    dto.applied = flag(object, "applied");
    dto.status = wire::requiredString(object, {"status"});
    // Kept exactly as sent, without trimming; a value that is not a string leaves it unset instead
    // of failing.
    if (const Json &effect = wire::field(object, "providerEffect"); effect.is_string())
        dto.providerEffect = utf16::fromUtf8(effect.get_ref<const std::string &>());
    const Json &fallback = wire::field(object, "fallback");
    // An exact, case-sensitive match: "participant_removed" gives true, while another text, a null
    // or a missing key gives false.
    dto.participantRemoved = fallback.is_string() && fallback.get_ref<const std::string &>() == "participant_removed";
    return dto;
}

VoiceRoomLiveKitSync VoiceRoomLiveKitSyncDto::toDomain() const
{
    // The values are matched by position, so their order has to follow the fields of
    // VoiceRoomLiveKitSync.
    return {voiceRoomLiveKitSyncModeFromWire(mode), applied, voiceRoomLiveKitSyncStatusFromWire(status),
            voiceRoomProviderEffectFromWire(providerEffect), participantRemoved};
}

VoiceRoomResponseDto VoiceRoomResponseDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceRoomResponseDto dto;
    dto.room = VoiceRoomDto::fromJson(wire::field(object, "voiceRoom"));
    const auto sync = object.find("liveKitSync");
    // Tells a null from an absent key. Absent gives false; null gives true with no sync; an object
    // gives true with a sync; another type, such as a string, is treated as absent.
    dto.liveKitSyncReported = sync != object.end() && (sync->is_null() || sync->is_object());
    // A sync object that lacks its mode or status fails the whole response, even for callers that
    // use just the room.
    if (sync != object.end() && sync->is_object())
        dto.liveKitSync = VoiceRoomLiveKitSyncDto::fromJson(*sync);
    return dto;
}

VoiceRoomLeaveResult VoiceRoomResponseDto::toLeaveResult() const
{
    VoiceRoomLeaveResult result;
    result.room = room.toDomain();
    if (liveKitSync)
        result.liveKitSync = liveKitSync->toDomain();
    result.liveKitSyncReported = liveKitSyncReported;
    return result;
}

// Carries no reported flag, so a null sync and an absent one look the same to the caller.
VoiceRoomGlobalMuteResult VoiceRoomResponseDto::toGlobalMuteResult() const
{
    VoiceRoomGlobalMuteResult result;
    if (liveKitSync)
        result.liveKitSync = liveKitSync->toDomain();
    return result;
}

VoiceRoomTokenDto VoiceRoomTokenDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceRoomTokenDto dto;
    // Mode is the one required text; the connection details are optional, so a grant without url
    // or token still parses.
    dto.mode = wire::requiredString(object, {"mode"});
    dto.url = trimmed(object, "url");
    dto.token = trimmed(object, "token");
    dto.roomName = trimmed(object, "roomName");
    dto.participantIdentity = trimmed(object, "participantIdentity");
    dto.entryAttemptId = trimmed(object, "entryAttemptId");
    dto.directSignalingUrl = trimmed(object, "directSignalingUrl");
    return dto;
}

VoiceRoomTokenGrant VoiceRoomTokenDto::toGrant() const
{
    VoiceRoomTokenGrant grant;
    // The token description records just whether a token came; the token text goes separately into
    // accessToken.
    grant.token = {voiceRoomTokenModeFromWire(mode), url, roomName, participantIdentity, token.has_value()};
    grant.accessToken = token;
    grant.entryAttemptId = entryAttemptId;
    grant.directSignalingUrl = directSignalingUrl;
    return grant;
}

VoiceRoomMicrophonePolicyDto VoiceRoomMicrophonePolicyDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    // Without an "allowed" value the microphone counts as not allowed.
    return {VoiceRoomMicrophonePolicy{flag(object, "allowed"), trimmed(object, "reason")}};
}

VoiceRoomEnterResponseDto VoiceRoomEnterResponseDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceRoomEnterResponseDto dto;
    dto.room = VoiceRoomDto::fromJson(wire::field(object, "voiceRoom"));
    dto.entryAttemptId = wire::requiredString(object, {"entryAttemptId"});
    // Required although the domain result omits it, so a response without it fails. Upper-casing
    // makes "joined" and "JOINED" equal.
    dto.disposition = wire::requiredString(object, {"disposition"}).toUpper();
    dto.grant = VoiceRoomTokenDto::fromJson(wire::field(object, "grant"));
    dto.microphonePolicy = VoiceRoomMicrophonePolicyDto::fromJson(wire::field(object, "microphonePolicy"));
    return dto;
}

VoiceRoomEntryResult VoiceRoomEnterResponseDto::toDomain() const
{
    // The attempt id comes from the top level of the response; the grant keeps its own optional
    // one.
    return {room.toDomain(), entryAttemptId, grant.toGrant(), microphonePolicy.policy};
}

} // namespace voice_rooms
