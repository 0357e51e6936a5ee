#include "features/islands/data/island_visual_state_dto.h"

#include "shared/contracts/business_object_edit_capabilities.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <cmath>

namespace {

QString textOr(const Json &object, std::string_view key, const QString &fallback)
{
    return wire::optionalString(wire::field(object, key)).value_or(fallback);
}

bool flagOr(const Json &object, std::string_view key, bool fallback)
{
    return wire::optionalBool(wire::field(object, key)).value_or(fallback);
}

double numberOr(const Json &object, std::string_view key, double fallback)
{
    return wire::optionalDouble(wire::field(object, key)).value_or(fallback);
}

// The error names the coordinate and not the position around it: {"x": 3, "y": null} fails with
// "Missing required finite number: y".
IslandVisualPoint pointFrom(const Json &value)
{
    const Json &object = wire::asMap(value);
    const double x = requiredFiniteDouble(object, {"x"});
    const double y = requiredFiniteDouble(object, {"y"});
    return {x, y};
}

// Both sides are required, width first, so an empty object fails on width.
IslandVisualSize sizeFrom(const Json &value)
{
    const Json &object = wire::asMap(value);
    const double width = requiredFiniteDouble(object, {"width"});
    const double height = requiredFiniteDouble(object, {"height"});
    return {width, height};
}

// The editing fields that buildings and decorations share, gathered so that both readers apply the
// same rules. The initialisers repeat the fallbacks used in editFlagsFrom; change the two
// together.
struct EditFlags {
    BusinessObjectEditCapabilities editCapabilities;
    bool isLocked = false;
    bool allowAiLayoutAdjust = true;
    bool skinProtected = true;
    std::optional<JsonObjectValue> originalTransformJson;
    std::optional<QString> lastLayoutAdjustedByPatchId;
};

// With none of the three flag keys present, the item is unlocked, open to AI layout changes and
// skin protected.
EditFlags editFlagsFrom(const Json &object)
{
    EditFlags flags;
    flags.editCapabilities = BusinessObjectEditCapabilities::fromJsonValue(wire::field(object, "editCapabilities"));
    flags.isLocked = flagOr(object, "isLocked", false);
    flags.allowAiLayoutAdjust = flagOr(object, "allowAiLayoutAdjust", true);
    flags.skinProtected = flagOr(object, "skinProtected", true);
    // Kept whole as a JSON object, without checking what it contains; otherwise the optional stays
    // empty.
    if (const Json *original = wire::optionalMap(wire::field(object, "originalTransformJson")))
        flags.originalTransformJson = JsonObjectValue(*original);
    // Only a string with visible text counts: " p1 " becomes "p1", while "   " and 42 leave the
    // optional empty instead of failing the item.
    if (const Json &patch = wire::field(object, "lastLayoutAdjustedByPatchId"); patch.is_string()) {
        const QString trimmed = QString::fromStdString(patch.get<std::string>()).trimmed();
        if (!trimmed.isEmpty())
            flags.lastLayoutAdjustedByPatchId = trimmed;
    }
    return flags;
}

// Works in two passes: requiredObjectList has checked that each element is an object before the
// first one is decoded. A non-object at index 5 therefore wins over a missing id at index 0. One
// element that throws discards the items already read.
template <typename Dto>
QList<Dto> readList(const Json &json, std::string_view key)
{
    QList<Dto> items;
    for (const Json *element : requiredObjectList(wire::asMap(json), key))
        items.append(Dto::fromJson(*element));
    return items;
}

} // namespace

// An empty array is valid and gives an empty vector. Only a value that is no array gets the
// message naming the key; a wrong element fails in asMap, whose message does not name it.
std::vector<const Json *> requiredObjectList(const Json &json, std::string_view key)
{
    const Json &value = wire::field(json, key);
    if (!value.is_array())
        throw FormatError("Missing required list: " + std::string(key));
    std::vector<const Json *> objects;
    objects.reserve(value.size());
    for (const Json &element : value)
        objects.push_back(&wire::asMap(element));
    return objects;
}

// Keys are alternatives in order of preference. For keys a and b, {"a": "5", "b": 2} gives 2,
// because the string under a is passed over and not converted; if b failed too, the message would
// end in "a/b".
double requiredFiniteDouble(const Json &json, std::initializer_list<std::string_view> keys)
{
    std::string joined;
    for (const std::string_view key : keys) {
        const Json &value = wire::field(json, key);
        if (value.is_number()) {
            const double number = value.get<double>();
            if (std::isfinite(number))
                return number;
        }
        if (!joined.empty())
            joined += '/';
        joined += key;
    }
    throw FormatError("Missing required finite number: " + joined);
}

// The reading order is part of the behaviour: the id and the other required texts come first, then
// position, then size, and the first failure is the one reported.
IslandBuildingDto IslandBuildingDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    IslandBuilding building;
    building.id = wire::requiredString(object, {"id"});
    building.islandId = wire::requiredString(object, {"islandId"});
    building.type = wire::requiredString(object, {"type"});
    building.name = wire::requiredString(object, {"name"});
    building.position = pointFrom(wire::field(object, "position"));
    building.rotation = numberOr(object, "rotation", 0.0);
    building.size = sizeFrom(wire::field(object, "size"));
    building.source = textOr(object, "source", QStringLiteral("MANUAL"));
    // A local copy, so that the two optionals can be moved out below; flags must not be read for
    // them after that.
    EditFlags flags = editFlagsFrom(object);
    building.editCapabilities = flags.editCapabilities;
    building.isLocked = flags.isLocked;
    building.allowAiLayoutAdjust = flags.allowAiLayoutAdjust;
    building.skinProtected = flags.skinProtected;
    building.originalTransformJson = std::move(flags.originalTransformJson);
    building.lastLayoutAdjustedByPatchId = std::move(flags.lastLayoutAdjustedByPatchId);
    return {std::move(building)};
}

// Shares the building's rules for position, rotation and edit flags, but has a scale, layer and
// category in place of a size and takes an asset key instead of a name.
IslandDecorationDto IslandDecorationDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    IslandDecoration decoration;
    decoration.id = wire::requiredString(object, {"id"});
    decoration.islandId = wire::requiredString(object, {"islandId"});
    decoration.type = wire::requiredString(object, {"type"});
    decoration.assetKey = wire::requiredString(object, {"assetKey"});
    decoration.position = pointFrom(wire::field(object, "position"));
    decoration.rotation = numberOr(object, "rotation", 0.0);
    // Scale falls back to 1 and not to 0, so a decoration sent without one keeps its natural size.
    decoration.scale = numberOr(object, "scale", 1.0);
    decoration.layer = wire::optionalInt(wire::field(object, "layer")).value_or(0);
    decoration.category = textOr(object, "category", QStringLiteral("DECORATION"));
    decoration.source = textOr(object, "source", QStringLiteral("MANUAL"));
    EditFlags flags = editFlagsFrom(object);
    decoration.editCapabilities = flags.editCapabilities;
    decoration.isLocked = flags.isLocked;
    decoration.allowAiLayoutAdjust = flags.allowAiLayoutAdjust;
    decoration.skinProtected = flags.skinProtected;
    decoration.originalTransformJson = std::move(flags.originalTransformJson);
    decoration.lastLayoutAdjustedByPatchId = std::move(flags.lastLayoutAdjustedByPatchId);
    return {std::move(decoration)};
}

IslandBuildingsDto IslandBuildingsDto::fromJson(const Json &json)
{
    return {readList<IslandBuildingDto>(json, "buildings")};
}

QList<IslandBuilding> IslandBuildingsDto::toDomain() const
{
    QList<IslandBuilding> items;
    items.reserve(buildings.size());
    for (const auto &building : buildings)
        items.append(building.toDomain());
    return items;
}

IslandDecorationsDto IslandDecorationsDto::fromJson(const Json &json)
{
    return {readList<IslandDecorationDto>(json, "decorations")};
}

QList<IslandDecoration> IslandDecorationsDto::toDomain() const
{
    QList<IslandDecoration> items;
    items.reserve(decorations.size());
    for (const auto &decoration : decorations)
        items.append(decoration.toDomain());
    return items;
}

// A "building" value that is no object fails in the item reader's own asMap, so that message does
// not mention the envelope key.
IslandBuildingEnvelopeDto IslandBuildingEnvelopeDto::fromJson(const Json &json)
{
    return {IslandBuildingDto::fromJson(wire::field(wire::asMap(json), "building"))};
}

IslandDecorationEnvelopeDto IslandDecorationEnvelopeDto::fromJson(const Json &json)
{
    return {IslandDecorationDto::fromJson(wire::field(wire::asMap(json), "decoration"))};
}
