#include "features/island_scene_model/data/scene_object_dto.h"

#include "features/island_scene_model/data/scene_dto_text.h"
#include "features/island_scene_model/data/scene_wire_reader.h"
#include "shared/text/utf16.h"

namespace {

std::optional<QString> toQString(const std::optional<std::string> &text)
{
    // The explicit optional<QString> gives the conditional a type that nullopt can convert to.
    return text ? std::optional<QString>(utf16::fromUtf8(*text)) : std::nullopt;
}

std::optional<SceneInteraction> interactionToDomain(const std::optional<SceneInteractionDto> &dto)
{
    return dto ? dto->toDomain() : std::nullopt;
}

// A default-constructed JSON value is null, so an absent text is written as an explicit null and
// its key stays in the object.
nlohmann::ordered_json nullable(const std::optional<std::string> &text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

nlohmann::ordered_json nullable(const std::optional<SceneJsonObject> &object)
{
    return object ? object->json() : nlohmann::ordered_json();
}

template <class V>
void visitFields(const ScenePositionDto &d, V &v)
{
    // The calls are chained, so the visitor's call operator must return something that can be
    // called again with the next name and value.
    v("x", d.x)("y", d.y);
}

template <class V>
void visitFields(const SceneSizeDto &d, V &v)
{
    v("width", d.width)("height", d.height);
}

// The edit and provenance fields that buildings and items carry alike, in wire order.
template <class Dto, class V>
void visitEditableFields(const Dto &d, V &v)
{
    // The capabilities are handed over in their JSON form, while the other fields go in as they
    // are.
    v("source", d.source)("editCapabilities", d.editCapabilities.toJsonValue())("isLocked", d.isLocked)(
        "allowAiLayoutAdjust", d.allowAiLayoutAdjust)("skinProtected", d.skinProtected)(
        "originalTransformJson", d.originalTransformJson)(
        "lastLayoutAdjustedByPatchId", d.lastLayoutAdjustedByPatchId)("interaction", d.interaction);
}

template <class V>
void visitFields(const SceneBuildingDto &d, V &v)
{
    v("id", d.id)("islandId", d.islandId)("type", d.type)("name", d.name)("position", d.position)(
        "rotation", d.rotation)("size", d.size);
    visitEditableFields(d, v);
}

template <class V>
void visitItemFields(const SceneItemDto &d, V &v)
{
    v("id", d.id)("islandId", d.islandId)("type", d.type)("assetKey", d.assetKey)(
        "position", d.position)("rotation", d.rotation)("scale", d.scale)("layer", d.layer)(
        "category", d.category);
    visitEditableFields(d, v);
}

template <class V>
void visitFields(const SceneDecorationDto &d, V &v)
{
    visitItemFields(d, v);
}

template <class V>
void visitFields(const SceneFurnitureDto &d, V &v)
{
    visitItemFields(d, v);
}

BusinessObjectEditCapabilities readCapabilities(const SceneWireReader &reader)
{
    const auto &value = reader.raw("editCapabilities");
    // A null does not reach fromJsonValue; it is replaced by none().
    return value.is_null() ? BusinessObjectEditCapabilities::none()
                           : BusinessObjectEditCapabilities::fromJsonValue(value);
}

// A template because SceneBuildingDto and SceneItemDto have no common base, only members of the
// same names. The fallbacks for source and the flags repeat the member initializers in the header,
// so a change to one needs the same change in the other.
template <class Dto>
void readEditableFields(const SceneWireReader &reader, Dto &dto)
{
    dto.source = reader.string("source", "MANUAL");
    dto.editCapabilities = readCapabilities(reader);
    dto.isLocked = reader.boolean("isLocked", false);
    dto.allowAiLayoutAdjust = reader.boolean("allowAiLayoutAdjust", true);
    dto.skinProtected = reader.boolean("skinProtected", true);
    dto.originalTransformJson = reader.optionalObject("originalTransformJson");
    dto.lastLayoutAdjustedByPatchId = reader.optionalString("lastLayoutAdjustedByPatchId");
    // A malformed interaction does not fail the read; it is stored as the invalid marker.
    dto.interaction = SceneInteractionDto::fromJsonValue(reader.raw("interaction"));
}

// Call this after the type's own keys are set: ordered_json keeps insertion order, so these keys
// follow them.
template <class Dto>
void writeEditableFields(nlohmann::ordered_json &json, const Dto &dto)
{
    json["source"] = dto.source;
    json["editCapabilities"] = dto.editCapabilities.toJsonValue();
    json["isLocked"] = dto.isLocked;
    json["allowAiLayoutAdjust"] = dto.allowAiLayoutAdjust;
    json["skinProtected"] = dto.skinProtected;
    json["originalTransformJson"] = nullable(dto.originalTransformJson);
    json["lastLayoutAdjustedByPatchId"] = nullable(dto.lastLayoutAdjustedByPatchId);
    json["interaction"] = SceneInteractionDto::toJsonValue(dto.interaction);
}

} // namespace

// One line for each type that declares debugString and hash; SceneItemDto declares neither and is
// covered through its two derived types.
VANTREL_SCENE_DTO_TEXT_AND_HASH(ScenePositionDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneSizeDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneBuildingDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneDecorationDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneFurnitureDto)

ScenePositionDto ScenePositionDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "ScenePositionDto");
    return {reader.number("x", 0.0), reader.number("y", 0.0)};
}

nlohmann::ordered_json ScenePositionDto::toJson() const
{
    // nlohmann turns a list of pairs that each start with a string into an object, not an array.
    return {{"x", x}, {"y", y}};
}

SceneSizeDto SceneSizeDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneSizeDto");
    // An empty object gives 1 by 1, so a size without values does not collapse to zero.
    return {reader.number("width", 1.0), reader.number("height", 1.0)};
}

nlohmann::ordered_json SceneSizeDto::toJson() const
{
    return {{"width", width}, {"height", height}};
}

SceneBuildingDto SceneBuildingDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneBuildingDto");
    SceneBuildingDto dto;
    dto.id = reader.requiredString("id");
    dto.islandId = reader.requiredString("islandId");
    dto.type = reader.requiredString("type");
    dto.name = reader.requiredString("name");
    // The position object itself is required, but its coordinates are not: "position": {} gives
    // (0, 0).
    dto.position = ScenePositionDto::fromJson(reader.requiredObject("position"));
    dto.rotation = reader.number("rotation", 0.0);
    dto.size = SceneSizeDto::fromJson(reader.requiredObject("size"));
    readEditableFields(reader, dto);
    return dto;
}

nlohmann::ordered_json SceneBuildingDto::toJson() const
{
    nlohmann::ordered_json json{{"id", id},
                                {"islandId", islandId},
                                {"type", type},
                                {"name", name},
                                {"position", position.toJson()},
                                {"rotation", rotation},
                                {"size", size.toJson()}};
    writeEditableFields(json, *this);
    return json;
}

SceneBuilding SceneBuildingDto::toDomain() const
{
    // The values are matched by position, and neighbours such as the three flags or the first four
    // texts share a type, so a swapped pair would still compile.
    return {utf16::fromUtf8(id),
            utf16::fromUtf8(islandId),
            utf16::fromUtf8(type),
            utf16::fromUtf8(name),
            position.toDomain(),
            rotation,
            size.toDomain(),
            utf16::fromUtf8(source),
            editCapabilities,
            isLocked,
            allowAiLayoutAdjust,
            skinProtected,
            originalTransformJson,
            toQString(lastLayoutAdjustedByPatchId),
            interactionToDomain(interaction)};
}

// owner hands the concrete type's name to the reader, and defaultCategory is the fallback for
// "category". The result is a plain SceneItemDto, which the callers wrap in their own type.
SceneItemDto SceneItemDto::read(const nlohmann::ordered_json &object, const char *owner,
                                const char *defaultCategory)
{
    const SceneWireReader reader(object, owner);
    SceneItemDto dto;
    dto.id = reader.requiredString("id");
    dto.islandId = reader.requiredString("islandId");
    dto.type = reader.requiredString("type");
    dto.assetKey = reader.requiredString("assetKey");
    dto.position = ScenePositionDto::fromJson(reader.requiredObject("position"));
    dto.rotation = reader.number("rotation", 0.0);
    dto.scale = reader.number("scale", 1.0);
    dto.layer = reader.integer("layer", 0);
    dto.category = reader.string("category", defaultCategory);
    readEditableFields(reader, dto);
    return dto;
}

// Neither derived type adds fields, so this one function writes both completely.
nlohmann::ordered_json SceneItemDto::toJson() const
{
    nlohmann::ordered_json json{{"id", id},
                                {"islandId", islandId},
                                {"type", type},
                                {"assetKey", assetKey},
                                {"position", position.toJson()},
                                {"rotation", rotation},
                                {"scale", scale},
                                {"layer", layer},
                                {"category", category}};
    writeEditableFields(json, *this);
    return json;
}

SceneItem SceneItemDto::toDomainItem() const
{
    // As with buildings, the order must follow the target type; here scale, layer and category sit
    // between rotation and source.
    return {utf16::fromUtf8(id),
            utf16::fromUtf8(islandId),
            utf16::fromUtf8(type),
            utf16::fromUtf8(assetKey),
            position.toDomain(),
            rotation,
            scale,
            layer,
            utf16::fromUtf8(category),
            utf16::fromUtf8(source),
            editCapabilities,
            isLocked,
            allowAiLayoutAdjust,
            skinProtected,
            originalTransformJson,
            toQString(lastLayoutAdjustedByPatchId),
            interactionToDomain(interaction)};
}

SceneDecorationDto SceneDecorationDto::fromJson(const nlohmann::ordered_json &object)
{
    // The braces initialise the base part of the aggregate from the item that read returns.
    return {read(object, "SceneDecorationDto", "DECORATION")};
}

SceneFurnitureDto SceneFurnitureDto::fromJson(const nlohmann::ordered_json &object)
{
    return {read(object, "SceneFurnitureDto", "FURNITURE")};
}
