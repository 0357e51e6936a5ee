#include "features/island_scene_model/data/scene_asset_manifest_dto.h"

#include "features/island_scene_model/data/scene_dto_text.h"
#include "features/island_scene_model/data/scene_wire_reader.h"
#include "shared/text/utf16.h"

namespace {

// Hands each field name and value to the visitor in one chain, so the result of every call must be
// callable again. The chain runs left to right, which fixes the order in which a visitor sees the
// fields.
template <class V>
void visitFields(const SceneAssetManifestDto &d, V &v)
{
    v("id", d.id)("type", d.type)("assetKey", d.assetKey)("name", d.name)("imageUrl", d.imageUrl)(
        "atlasUrl", d.atlasUrl)("thumbnailUrl", d.thumbnailUrl)("category", d.category)("tags", d.tags)(
        "styleTags", d.styleTags)("isPremium", d.isPremium)("estimatedMemoryKb", d.estimatedMemoryKb)(
        "frameCount", d.frameCount)("width", d.width)("height", d.height)("footprintJson", d.footprintJson)(
        "boundsJson", d.boundsJson)("anchorJson", d.anchorJson)("constraintsJson", d.constraintsJson);
}

template <class T>
nlohmann::ordered_json nullable(const std::optional<T> &value)
{
    // A default-constructed JSON value is null, so an absent optional is written as an explicit
    // null and its key stays in the object.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

// Being no template, this overload wins over the one above for SceneJsonObject and writes the JSON
// it wraps.
nlohmann::ordered_json nullable(const std::optional<SceneJsonObject> &value)
{
    return value ? value->json() : nlohmann::ordered_json();
}

// Keeps absent and empty text apart: no value stays nullopt, while "" becomes a present, empty
// QString.
std::optional<QString> toQString(const std::optional<std::string> &text)
{
    return text ? std::optional<QString>(utf16::fromUtf8(*text)) : std::nullopt;
}

} // namespace

VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneAssetManifestDto)

std::optional<SceneJsonObject> jsonObject(const nlohmann::ordered_json &value)
{
    return value.is_object() ? std::optional<SceneJsonObject>(SceneJsonObject(value)) : std::nullopt;
}

SceneAssetManifestDto SceneAssetManifestDto::fromJson(const nlohmann::ordered_json &object)
{
    const SceneWireReader reader(object, "SceneAssetManifestDto");
    SceneAssetManifestDto dto;
    // Only these three values are required; the reads below work with a default, an optional or a
    // list.
    dto.id = reader.requiredString("id");
    dto.type = reader.requiredString("type");
    dto.assetKey = reader.requiredString("assetKey");
    dto.name = reader.optionalString("name");
    dto.imageUrl = reader.optionalString("imageUrl");
    dto.atlasUrl = reader.optionalString("atlasUrl");
    dto.thumbnailUrl = reader.optionalString("thumbnailUrl");
    dto.category = reader.optionalString("category");
    dto.tags = reader.stringList("tags");
    dto.styleTags = reader.stringList("styleTags");
    dto.isPremium = reader.boolean("isPremium", false);
    dto.estimatedMemoryKb = reader.integer("estimatedMemoryKb", 0);
    // The fallbacks 0 and 1 repeat the member initialisers in the header, so a default-built DTO
    // and one read without these keys agree; change both together.
    dto.frameCount = reader.integer("frameCount", 1);
    dto.width = reader.optionalInteger("width");
    dto.height = reader.optionalInteger("height");
    // These four go through jsonObject(), so a string, an array or a null here leaves the field
    // empty and the entry still loads.
    dto.footprintJson = jsonObject(reader.raw("footprintJson"));
    dto.boundsJson = jsonObject(reader.raw("boundsJson"));
    dto.anchorJson = jsonObject(reader.raw("anchorJson"));
    dto.constraintsJson = jsonObject(reader.raw("constraintsJson"));
    return dto;
}

nlohmann::ordered_json SceneAssetManifestDto::toJson() const
{
    return {{"id", id},
            {"type", type},
            {"assetKey", assetKey},
            {"name", nullable(name)},
            {"imageUrl", nullable(imageUrl)},
            {"atlasUrl", nullable(atlasUrl)},
            {"thumbnailUrl", nullable(thumbnailUrl)},
            {"category", nullable(category)},
            {"tags", tags},
            {"styleTags", styleTags},
            {"isPremium", isPremium},
            {"estimatedMemoryKb", estimatedMemoryKb},
            {"frameCount", frameCount},
            {"width", nullable(width)},
            {"height", nullable(height)},
            {"footprintJson", nullable(footprintJson)},
            {"boundsJson", nullable(boundsJson)},
            {"anchorJson", nullable(anchorJson)},
            {"constraintsJson", nullable(constraintsJson)}};
}

// Narrows the entry to what the domain item holds: estimatedMemoryKb, frameCount, width, height,
// boundsJson and anchorJson stay behind in the DTO. The values are matched by position, and
// several neighbours share a type, so swapping two of them would still compile.
SceneAssetManifestItem SceneAssetManifestDto::toDomain() const
{
    return {utf16::fromUtf8(id),
            utf16::fromUtf8(type),
            utf16::fromUtf8(assetKey),
            toQString(name),
            toQString(imageUrl),
            toQString(atlasUrl),
            toQString(thumbnailUrl),
            toQString(category),
            utf16::fromUtf8List(tags),
            utf16::fromUtf8List(styleTags),
            isPremium,
            footprintJson,
            constraintsJson};
}
