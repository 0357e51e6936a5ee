#include "features/island_scene_model/data/scene_voice_room_dto.h"

#include "features/island_scene_model/data/scene_dto_text.h"
#include "features/island_scene_model/data/scene_wire_reader.h"
#include "shared/text/utf16.h"

namespace {

SceneInstant currentInstant()
{
    // The system clock may tick finer than a microsecond, which SceneInstant cannot hold, so the
    // rest is rounded down.
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

template <class V>
void visitFields(const SceneVoiceWarmthDto &d, V &v)
{
    v("expiresAt", d.expiresAt);
}

template <class V>
void visitFields(const SceneVoiceRoomParticipantDto &d, V &v)
{
    v("id", d.id)("displayName", d.displayName)("avatarMediaId", d.avatarMediaId);
}

template <class V>
void visitFields(const SceneVoiceRoomDto &d, V &v)
{
    v("id", d.id)("islandId", d.islandId)("name", d.name)("status", d.status)("assetKey", d.assetKey)(
        "position", d.position)("rotation", d.rotation)("capacity", d.capacity)(
        "hasPassword", d.hasPassword)("activeParticipantCount", d.activeParticipantCount)(
        "participants", d.participants)("interaction", d.interaction)(
        "recentVoiceWarmth", d.recentVoiceWarmth);
}

} // namespace

VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneVoiceWarmthDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneVoiceRoomParticipantDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneVoiceRoomDto)

const SceneInteraction &SceneVoiceRoom::defaultInteraction()
{
    // Built once on first use and returned by reference. The panel is empty because this action
    // does not open one.
    static const SceneInteraction value{true, SceneInteractionAction::voiceRoom,
                                        QStringLiteral("进入语音房"), std::nullopt};
    return value;
}

std::optional<SceneVoiceWarmthDto> SceneVoiceWarmthDto::fromJsonValue(const nlohmann::ordered_json &value)
{
    // Exactly one key is allowed, so an object with anything besides "expiresAt" is dropped whole.
    if (!value.is_object() || value.size() != 1)
        return std::nullopt;
    const auto it = value.find("expiresAt");
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    const auto &text = it->get_ref<const std::string &>();
    // Only UTC written with a capital Z is accepted; a text ending in +02:00 stops here although
    // the parser takes offsets. The empty test guards back(), which needs a character.
    if (text.empty() || text.back() != 'Z')
        return std::nullopt;
    const auto parsed = parseSceneIsoDateTime(text);
    // A closing Z does not prove that a time of day was written, so the parser's flags are checked
    // as well.
    if (!parsed || !parsed->hasTime || !parsed->hasZone)
        return std::nullopt;
    return SceneVoiceWarmthDto{parsed->instant};
}

nlohmann::ordered_json SceneVoiceWarmthDto::toJsonValue(const std::optional<SceneVoiceWarmthDto> &dto)
{
    if (!dto)
        return nullptr;
    // The formatter writes a full time and a closing Z, so the text meets the rules of
    // fromJsonValue.
    return {{"expiresAt", formatSceneIsoDateTimeUtc(dto->expiresAt)}};
}

std::optional<IslandSceneVoiceWarmth> SceneVoiceWarmthDto::toDomain() const
{
    return toDomain(currentInstant());
}

// tryCreate gets both instants and may return nothing, so a warmth that was read correctly can
// still be absent in the domain. Taking now as a parameter lets a caller fix the instant.
std::optional<IslandSceneVoiceWarmth> SceneVoiceWarmthDto::toDomain(SceneInstant now) const
{
    return IslandSceneVoiceWarmth::tryCreate(expiresAt, now);
}

SceneVoiceRoomParticipantDto SceneVoiceRoomParticipantDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneVoiceRoomParticipantDto");
    SceneVoiceRoomParticipantDto dto;
    dto.id = reader.requiredString("id");
    dto.displayName = reader.requiredString("displayName");
    dto.avatarMediaId = reader.optionalString("avatarMediaId");
    return dto;
}

nlohmann::ordered_json SceneVoiceRoomParticipantDto::toJson() const
{
    // An absent avatar is written as null rather than left out, so the object has the same three
    // keys each time.
    return {{"id", id},
            {"displayName", displayName},
            {"avatarMediaId", avatarMediaId ? nlohmann::ordered_json(*avatarMediaId) : nlohmann::ordered_json()}};
}

SceneVoiceRoomParticipant SceneVoiceRoomParticipantDto::toDomain() const
{
    return {utf16::fromUtf8(id), utf16::fromUtf8(displayName),
            avatarMediaId ? std::optional<QString>(utf16::fromUtf8(*avatarMediaId)) : std::nullopt};
}

SceneVoiceRoomDto SceneVoiceRoomDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneVoiceRoomDto");
    SceneVoiceRoomDto dto;
    dto.id = reader.requiredString("id");
    dto.islandId = reader.requiredString("islandId");
    dto.name = reader.requiredString("name");
    dto.status = reader.requiredString("status");
    dto.assetKey = reader.requiredString("assetKey");
    dto.position = ScenePositionDto::fromJson(reader.requiredObject("position"));
    dto.rotation = reader.number("rotation", 0.0);
    dto.capacity = reader.integer("capacity", 8);
    dto.hasPassword = reader.boolean("hasPassword", false);
    // Read on its own and not derived from the participants list, so the count and the list length
    // can differ.
    dto.activeParticipantCount = reader.integer("activeParticipantCount", 0);
    // One participant without an id or display name fails the whole room, since the error is not
    // caught here.
    for (const auto *participant : reader.objectList("participants"))
        dto.participants.push_back(SceneVoiceRoomParticipantDto::fromJson(*participant));
    dto.interaction = SceneInteractionDto::fromJsonValue(reader.raw("interaction"));
    // An absent warmth and a malformed one both become nullopt; unlike the interaction, no marker
    // keeps them apart.
    dto.recentVoiceWarmth = SceneVoiceWarmthDto::fromJsonValue(reader.raw("recentVoiceWarmth"));
    return dto;
}

nlohmann::ordered_json SceneVoiceRoomDto::toJson() const
{
    // Starts as an array so that a room without participants writes [] and not null.
    auto participantList = nlohmann::ordered_json::array();
    for (const auto &participant : participants)
        participantList.push_back(participant.toJson());
    return {{"id", id},
            {"islandId", islandId},
            {"name", name},
            {"status", status},
            {"assetKey", assetKey},
            {"position", position.toJson()},
            {"rotation", rotation},
            {"capacity", capacity},
            {"hasPassword", hasPassword},
            {"activeParticipantCount", activeParticipantCount},
            {"participants", std::move(participantList)},
            {"interaction", SceneInteractionDto::toJsonValue(interaction)},
            {"recentVoiceWarmth", SceneVoiceWarmthDto::toJsonValue(recentVoiceWarmth)}};
}

SceneVoiceRoom SceneVoiceRoomDto::toDomain() const
{
    // The clock is read once here, and the overload that takes now does the work with that
    // instant.
    return toDomain(currentInstant());
}

SceneVoiceRoom SceneVoiceRoomDto::toDomain(SceneInstant now) const
{
    // Filled member by member, so the order of these lines is free; status is not among the values
    // carried over.
    SceneVoiceRoom room;
    room.id = utf16::fromUtf8(id);
    room.islandId = utf16::fromUtf8(islandId);
    room.name = utf16::fromUtf8(name);
    room.assetKey = utf16::fromUtf8(assetKey);
    room.position = position.toDomain();
    room.rotation = rotation;
    room.capacity = capacity;
    room.hasPassword = hasPassword;
    room.activeParticipantCount = activeParticipantCount;
    room.participants.reserve(qsizetype(participants.size()));
    for (const auto &participant : participants)
        room.participants.append(participant.toDomain());
    // No key means the room simply opens; a malformed interaction means it does nothing.
    room.interaction = interaction ? interaction->toDomain()
                                   : std::optional<SceneInteraction>(SceneVoiceRoom::defaultInteraction());
    // Uses the overload with now, so the result follows the caller's instant and not a second
    // clock reading.
    room.recentVoiceWarmth = recentVoiceWarmth ? recentVoiceWarmth->toDomain(now) : std::nullopt;
    return room;
}
