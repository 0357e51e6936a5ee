#include "features/island_scene_model/data/scene_bundle_dto.h"

#include "features/island_scene_model/data/scene_dto_text.h"
#include "features/island_scene_model/data/scene_wire_reader.h"
#include "features/island_scene_model/data/scene_wire_type_error.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "shared/errors/format_error.h"
#include "shared/text/utf16.h"

#include <unordered_map>

namespace {

using Json = nlohmann::ordered_json;

// Reads a list of objects in wire order. The elements are pointers to JSON held elsewhere, so each
// is converted at once and none is kept; the first element that throws abandons the whole list.
template <class Dto>
std::vector<Dto> readList(const SceneWireReader &reader, const char *key)
{
    const auto elements = reader.objectList(key);
    std::vector<Dto> result;
    result.reserve(elements.size());
    for (const auto *element : elements)
        result.push_back(Dto::fromJson(*element));
    return result;
}

template <class Dto>
Json writeList(const std::vector<Dto> &list)
{
    Json array = Json::array();
    for (const auto &dto : list)
        array.push_back(dto.toJson());
    return array;
}

// Raises FormatError for text that does not parse, and keeps only the instant from the parsed
// result.
SceneInstant readUpdatedAt(const SceneWireReader &reader)
{
    const auto text = reader.requiredString("updatedAt");
    const auto parsed = parseSceneIsoDateTime(text);
    if (!parsed)
        throw FormatError("Invalid date format for updatedAt.");
    return parsed->instant;
}

// Does nothing without a publication state. The projection may be missing, in which case
// validate() receives a null pointer.
void validatePublication(const SceneBundleDto &dto)
{
    if (dto.sceneWorldState)
        dto.sceneWorldState->validate(dto.island.sceneVersion, dto.sceneWorld.get());
}

// The publication state is passed as its JSON form, or as null when there is none, whereas the
// graph and the projection are passed as shared pointers.
template <class V>
void visitFields(const SceneBundleDto &d, V &v)
{
    v("island", d.island)("sceneConfig", d.sceneConfig)("scenery", d.scenery)("aiScenery", d.aiScenery)(
        "buildings", d.buildings)("decorations", d.decorations)("furniture", d.furniture)(
        "voiceRooms", d.voiceRooms)("activeVoiceRoom", d.activeVoiceRoom)(
        "unreadVoiceBubbleSummary", d.unreadVoiceBubbleSummary)("assetManifest", d.assetManifest)(
        "assetManifestDiagnostics", d.assetManifestDiagnostics)(
        "sceneChangePipelineVersion", d.sceneChangePipelineVersion)(
        "sceneChangePipelineRequired", d.sceneChangePipelineRequired)("sceneGraph", d.sceneGraph)(
        "sceneWorld", d.sceneWorld)("sceneWorldState", d.sceneWorldState ? d.sceneWorldState->toJson() : Json())(
        "updatedAt", d.updatedAt);
}

bool isAsciiSpace(char c)
{
    // Besides the blank, this covers the five codes from tab to carriage return (9 to 13).
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneBundleDto)

std::shared_ptr<const SceneGraphDto> sceneGraphFromJson(const Json &value)
{
    if (!value.is_object())
        return nullptr;
    // Only FormatError is turned into "no graph"; any other exception leaves this function and
    // ends the bundle read.
    try {
        return std::make_shared<const SceneGraphDto>(SceneGraphDto::fromJson(value));
    } catch (const FormatError &) {
        // A graph that breaks its rules is left out; the bundle is used without it.
        return nullptr;
    }
}

// Plain ASCII text is compared in place without building a QString; only text with a byte of 0x80
// or above takes the Unicode route. For " Furniture\n" (11 bytes) begin stops at 1 and end at 10,
// which leaves 9 characters that match after upper-casing.
bool isFurnitureCategory(const std::string &category)
{
    std::size_t begin = 0, end = category.size();
    bool ascii = true;
    for (const unsigned char c : category)
        ascii = ascii && c < 0x80;
    if (!ascii)
        return utf16::fromUtf8(category).trimmed().toUpper() == QLatin1String("FURNITURE");
    while (begin < end && isAsciiSpace(category[begin]))
        ++begin;
    // Bounded by begin, so text made only of blanks ends up with length 0 and fails the length
    // test.
    while (end > begin && isAsciiSpace(category[end - 1]))
        --end;
    static constexpr std::string_view furniture = "FURNITURE";
    if (end - begin != furniture.size())
        return false;
    for (std::size_t i = 0; i < furniture.size(); ++i) {
        const char c = category[begin + i];
        if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != furniture[i])
            return false;
    }
    return true;
}

SceneFurniture legacyFurnitureToDomain(const SceneDecorationDto &decoration)
{
    SceneFurniture furniture{decoration.toDomainItem()};
    // Overwrites whatever spelling was sent, such as " furniture ", so that merged items carry one
    // uniform category.
    furniture.category = QStringLiteral("FURNITURE");
    return furniture;
}

namespace {

// movableSceneWorld: the map's own "sceneWorld" value when the caller gave the map up.
SceneBundleDto readBundle(const Json &map, Json *movableSceneWorld)
{
    const SceneWireReader reader(map, "SceneBundleDto");
    SceneBundleDto dto;
    dto.island = SceneIslandDto::fromJson(reader.requiredObject("island"));
    dto.sceneConfig = SceneConfigDto::fromJson(reader.requiredObject("sceneConfig"));
    dto.scenery = SceneSceneryDto::fromJson(reader.requiredObject("scenery"));
    dto.aiScenery = SceneAiSceneryDto::fromJson(reader.requiredObject("aiScenery"));
    dto.buildings = readList<SceneBuildingDto>(reader, "buildings");
    dto.decorations = readList<SceneDecorationDto>(reader, "decorations");
    dto.furniture = readList<SceneFurnitureDto>(reader, "furniture");
    dto.voiceRooms = readList<SceneVoiceRoomDto>(reader, "voiceRooms");
    // Null means that no room is active, but any other value that is not an object is reported as
    // an error and not ignored.
    if (const auto &active = reader.raw("activeVoiceRoom"); !active.is_null()) {
        if (!active.is_object())
            reader.fail("activeVoiceRoom", "an object");
        dto.activeVoiceRoom = SceneVoiceRoomDto::fromJson(active);
    }
    dto.unreadVoiceBubbleSummary = UnreadVoiceBubbleSummaryDto::fromJson(reader.requiredObject("unreadVoiceBubbleSummary"));
    dto.assetManifest = readList<SceneAssetManifestDto>(reader, "assetManifest");
    // Null keeps the default-built diagnostics; anything else must be an object.
    if (const auto &diagnostics = reader.raw("assetManifestDiagnostics"); !diagnostics.is_null())
        dto.assetManifestDiagnostics = SceneAssetManifestDiagnosticsDto::fromJson(reader.requiredObject("assetManifestDiagnostics"));
    dto.sceneChangePipelineVersion = reader.integer("sceneChangePipelineVersion", 1);
    dto.sceneChangePipelineRequired = reader.boolean("sceneChangePipelineRequired", false);
    dto.sceneGraph = sceneGraphFromJson(reader.raw("sceneGraph"));
    // After the move the "sceneWorld" value inside map must not be read again, since the reader
    // still looks at the same map. A map without that key arrives here with a null pointer and
    // takes the copying branch.
    dto.sceneWorld = movableSceneWorld ? SceneWorldProjection::tryFromJson(std::move(*movableSceneWorld))
                                       : SceneWorldProjection::tryFromJson(reader.raw("sceneWorld"));
    dto.sceneWorldState = SceneWorldPublicState::fromJson(reader.raw("sceneWorldState"));
    dto.updatedAt = readUpdatedAt(reader);

    // Absent means "no publication state"; an explicit null is a broken contract.
    if (reader.has("sceneWorldState") && reader.raw("sceneWorldState").is_null())
        throw FormatError("Scene publication state cannot be null.");
    // Must follow the reads of island, sceneWorld and sceneWorldState, because it compares all
    // three.
    validatePublication(dto);
    return dto;
}

} // namespace

SceneBundleDto SceneBundleDto::fromJson(const Json &map)
{
    return readBundle(map, nullptr);
}

SceneBundleDto SceneBundleDto::fromJson(Json &&map)
{
    // Points into map itself, so it stays valid only while readBundle() adds or removes no keys. A
    // value that is no object leaves it null and is left for the reader to deal with.
    Json *sceneWorld = nullptr;
    if (map.is_object()) {
        if (const auto it = map.find("sceneWorld"); it != map.end())
            sceneWorld = &*it;
    }
    return readBundle(map, sceneWorld);
}

Json SceneBundleDto::toJson() const
{
    Json object{{"island", island.toJson()},
                {"sceneConfig", sceneConfig.toJson()},
                {"scenery", scenery.toJson()},
                {"aiScenery", aiScenery.toJson()},
                {"buildings", writeList(buildings)},
                {"decorations", writeList(decorations)},
                {"furniture", writeList(furniture)},
                {"voiceRooms", writeList(voiceRooms)},
                {"activeVoiceRoom", activeVoiceRoom ? activeVoiceRoom->toJson() : Json()},
                {"unreadVoiceBubbleSummary", unreadVoiceBubbleSummary.toJson()},
                {"assetManifest", writeList(assetManifest)},
                {"assetManifestDiagnostics", assetManifestDiagnostics.toJson()},
                {"sceneChangePipelineVersion", sceneChangePipelineVersion},
                {"sceneChangePipelineRequired", sceneChangePipelineRequired},
                {"sceneGraph", nullptr},
                {"sceneWorld", nullptr}};
    // The key is left out when there is no state, because readBundle() rejects an explicit null.
    if (sceneWorldState)
        object["sceneWorldState"] = sceneWorldState->toJson();
    object["updatedAt"] = formatSceneIsoDateTimeUtc(updatedAt);
    return object;
}

// Maps the DTO without changing it. The AI scenery, active voice room, unread summary, manifest
// diagnostics and updatedAt are not carried over.
SceneBundle SceneBundleDto::toDomain() const
{
    // The members are public and may have changed since reading, so the check runs again before
    // anything is built.
    validatePublication(*this);
    SceneBundle bundle;

    // Takes the decorations that are not furniture; the later loop uses the same test for the
    // rest. A furniture decoration whose id is already taken therefore appears in neither list.
    for (const auto &decoration : decorations) {
        if (!isFurnitureCategory(decoration.category))
            bundle.decorations.append(decoration.toDomain());
    }

    // Furniture by id in first-insertion order: a later furniture item replaces an earlier one in
    // place; a legacy decoration only fills an id that is still free.
    std::unordered_map<std::string_view, qsizetype> positions;
    // The keys are views of the id strings inside this DTO, which outlive the map. Furniture a, b,
    // a2 (a2 reusing a's id) followed by legacy b, c gives a2, b, c: a2 overwrites index 0, legacy
    // b is refused and c lands at index 2.
    positions.reserve(furniture.size());
    bundle.furniture.reserve(qsizetype(furniture.size()));
    for (const auto &item : furniture) {
        // The size before the append is exactly the index the new item will get.
        const auto [it, inserted] = positions.emplace(item.id, bundle.furniture.size());
        if (inserted)
            bundle.furniture.append(item.toDomain());
        else
            bundle.furniture[it->second] = item.toDomain();
    }
    for (const auto &decoration : decorations) {
        if (isFurnitureCategory(decoration.category)
            && positions.emplace(decoration.id, bundle.furniture.size()).second)
            bundle.furniture.append(legacyFurnitureToDomain(decoration));
    }

    bundle.island = island.toDomain();
    bundle.config = sceneConfig.toDomain();
    bundle.scenery = scenery.toDomain();
    bundle.buildings.reserve(qsizetype(buildings.size()));
    for (const auto &building : buildings)
        bundle.buildings.append(building.toDomain());
    // Taken once, so that all rooms are measured against the same moment.
    const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    bundle.voiceRooms.reserve(qsizetype(voiceRooms.size()));
    for (const auto &room : voiceRooms)
        bundle.voiceRooms.append(room.toDomain(now));
    bundle.assetManifest.reserve(qsizetype(assetManifest.size()));
    for (const auto &entry : assetManifest)
        bundle.assetManifest.append(entry.toDomain());

    // Only 2 selects the second version; 0, 1, 3 or any other number maps to 1, while the DTO
    // keeps the number as sent.
    bundle.sceneChangePipelineVersion = sceneChangePipelineVersion == 2 ? 2 : 1;
    bundle.sceneChangePipelineRequired = sceneChangePipelineRequired;
    if (sceneGraph)
        bundle.sceneGraph = sceneGraph->toDomain();
    bundle.sceneWorld = sceneWorld;
    bundle.sceneWorldState = sceneWorldState;
    return bundle;
}
