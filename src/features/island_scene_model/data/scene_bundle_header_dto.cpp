#include "features/island_scene_model/data/scene_bundle_header_dto.h"

#include "features/island_scene_model/data/scene_dto_text.h"
#include "features/island_scene_model/data/scene_wire_reader.h"
#include "shared/text/utf16.h"

namespace {

template <class V>
void visitFields(const SceneIslandDto &d, V &v)
{
    v("id", d.id)("name", d.name)("type", d.type)("status", d.status)("weather", d.weather)(
        "sceneVersion", d.sceneVersion);
}

template <class V>
void visitFields(const SceneCameraConfigDto &d, V &v)
{
    v("type", d.type)("preset", d.preset)("zoom", d.zoom);
}

// Passes the camera as a whole value, so a visitor must also accept a nested DTO and not just text
// and numbers.
template <class V>
void visitFields(const SceneConfigDto &d, V &v)
{
    v("camera", d.camera)("renderMode", d.renderMode)("performanceMode", d.performanceMode);
}

template <class V>
void visitFields(const SceneSceneryDto &d, V &v)
{
    v("theme", d.theme)("weather", d.weather)("timeOfDay", d.timeOfDay)("season", d.season);
}

template <class V>
void visitFields(const SceneAiSceneryDto &d, V &v)
{
    v("effects", d.effects)("ambientProps", d.ambientProps);
}

template <class V>
void visitFields(const UnreadVoiceBubbleSummaryDto &d, V &v)
{
    v("unreadCount", d.unreadCount)("hasUnread", d.hasUnread);
}

template <class V>
void visitFields(const SceneAssetManifestDiagnosticsDto &d, V &v)
{
    v("missingAssetKeys", d.missingAssetKeys)("invalidAssetUrlKeys", d.invalidAssetUrlKeys);
}

} // namespace

// One line per DTO; the matching visitFields overload has to be declared above it.
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneIslandDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneCameraConfigDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneConfigDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneSceneryDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneAiSceneryDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(UnreadVoiceBubbleSummaryDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneAssetManifestDiagnosticsDto)

SceneIslandDto SceneIslandDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneIslandDto");
    SceneIslandDto dto;
    // An island without an id or a name cannot be read, while the remaining values have fallbacks.
    dto.id = reader.requiredString("id");
    dto.name = reader.requiredString("name");
    dto.type = reader.string("type", "standard");
    dto.status = reader.string("status", "active");
    dto.weather = reader.string("weather", "breeze");
    // This number is what the bundle's publication check compares against, so an island sent
    // without it is checked as version 0.
    dto.sceneVersion = reader.integer("sceneVersion", 0);
    return dto;
}

nlohmann::ordered_json SceneIslandDto::toJson() const
{
    return {{"id", id}, {"name", name}, {"type", type}, {"status", status}, {"weather", weather},
            {"sceneVersion", sceneVersion}};
}

SceneIsland SceneIslandDto::toDomain() const
{
    // Type, status and weather stay in the DTO; the domain island gets just these three values.
    return {utf16::fromUtf8(id), utf16::fromUtf8(name), sceneVersion};
}

SceneCameraConfigDto SceneCameraConfigDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneCameraConfigDto");
    // Filled by position, and type and preset are both strings, so their order must follow the
    // member declarations. An empty camera object gives "isometric", "soft_isometric" and 1.0.
    return {reader.string("type", "isometric"), reader.string("preset", "soft_isometric"),
            reader.number("zoom", 1.0)};
}

nlohmann::ordered_json SceneCameraConfigDto::toJson() const
{
    return {{"type", type}, {"preset", preset}, {"zoom", zoom}};
}

SceneConfigDto SceneConfigDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneConfigDto");
    SceneConfigDto dto;
    // The camera object itself must be present, even though every value inside it has a default.
    dto.camera = SceneCameraConfigDto::fromJson(reader.requiredObject("camera"));
    dto.renderMode = reader.string("renderMode", "low_poly_2_5d");
    dto.performanceMode = reader.string("performanceMode", "balanced");
    return dto;
}

nlohmann::ordered_json SceneConfigDto::toJson() const
{
    return {{"camera", camera.toJson()}, {"renderMode", renderMode}, {"performanceMode", performanceMode}};
}

SceneConfig SceneConfigDto::toDomain() const
{
    // Only the performance mode reaches the domain; the camera and the render mode end here.
    return {utf16::fromUtf8(performanceMode)};
}

SceneSceneryDto SceneSceneryDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneSceneryDto");
    // Four strings matched by position: exchanging two would compile and silently swap, say,
    // weather and season. The weather here is read separately from the island's own weather, and
    // neither is checked against the other.
    return {reader.string("theme", "sea_breeze_lowpoly"), reader.string("weather", "breeze"),
            reader.string("timeOfDay", "day"), reader.string("season", "spring")};
}

nlohmann::ordered_json SceneSceneryDto::toJson() const
{
    return {{"theme", theme}, {"weather", weather}, {"timeOfDay", timeOfDay}, {"season", season}};
}

SceneScenery SceneSceneryDto::toDomain() const
{
    // Unlike the island and the configuration, the scenery is carried over in full, again by
    // position.
    return {utf16::fromUtf8(theme), utf16::fromUtf8(weather), utf16::fromUtf8(timeOfDay),
            utf16::fromUtf8(season)};
}

SceneAiSceneryDto SceneAiSceneryDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneAiSceneryDto");
    // The elements are not checked for a type here, so effects and props of any shape are kept and
    // written back by toJson().
    return {reader.anyList("effects"), reader.anyList("ambientProps")};
}

nlohmann::ordered_json SceneAiSceneryDto::toJson() const
{
    return {{"effects", effects}, {"ambientProps", ambientProps}};
}

UnreadVoiceBubbleSummaryDto UnreadVoiceBubbleSummaryDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "UnreadVoiceBubbleSummaryDto");
    // The flag is read on its own and not derived from the count: an unreadCount of 3 without
    // hasUnread gives 3 and false.
    return {reader.integer("unreadCount", 0), reader.boolean("hasUnread", false)};
}

nlohmann::ordered_json UnreadVoiceBubbleSummaryDto::toJson() const
{
    return {{"unreadCount", unreadCount}, {"hasUnread", hasUnread}};
}

SceneAssetManifestDiagnosticsDto SceneAssetManifestDiagnosticsDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneAssetManifestDiagnosticsDto");
    // The bundle reader calls this only when diagnostics were sent; otherwise both lists keep
    // their default state. Both are string lists, so their order matters as well.
    return {reader.stringList("missingAssetKeys"), reader.stringList("invalidAssetUrlKeys")};
}

nlohmann::ordered_json SceneAssetManifestDiagnosticsDto::toJson() const
{
    // Writes both keys even when the lists are empty.
    return {{"missingAssetKeys", missingAssetKeys}, {"invalidAssetUrlKeys", invalidAssetUrlKeys}};
}
