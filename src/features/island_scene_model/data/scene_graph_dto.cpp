#include "features/island_scene_model/data/scene_graph_dto.h"

#include "features/island_scene_model/data/scene_dto_text.h"
#include "features/island_scene_model/data/scene_graph_geometry.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_reader.h"
#include "shared/text/utf16.h"

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

namespace {

using Json = nlohmann::ordered_json;

// The graph's rules over the shared value checks: a blank string is missing, 2.0 is an integer,
// and each rule fails with its own fixed message.

[[noreturn]] void reject(const char *message)
{
    // Being noreturn, this lets callers dereference a pointer or optional straight after the check
    // that guards it.
    throw FormatError(message);
}

// Makes an absent member look like an explicit null, so the readers need only one case. A missing
// capacity becomes nullopt, while a missing geometry fails in _map. The result refers into the
// given map or to the static null, so the map must outlive it.
const Json &at(const Json &map, const char *key)
{
    static const Json null;
    const Json *member = jsonMember(map, key);
    return member ? *member : null;
}

// Returns its argument by reference so that calls can be nested. Null is not an object, so a
// member read through here is required.
const Json &_map(const Json &value)
{
    if (!value.is_object())
        reject("SceneGraph object is invalid.");
    return value;
}

// A missing or null list is rejected, but an empty one passes.
const Json &_list(const Json &value)
{
    if (!value.is_array())
        reject("SceneGraph list is invalid.");
    return value;
}

std::string _string(const Json &value)
{
    const std::string *text = jsonString(value, JsonTextRule::nonBlank());
    if (!text)
        reject("SceneGraph value is missing.");
    return *text;
}

// Only null or absence gives nullopt. A blank string is still rejected and never stands for
// "none".
std::optional<std::string> _nullableString(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return _string(value);
}

// One bad element fails the whole list. Order and duplicates are kept.
std::vector<std::string> _strings(const Json &value)
{
    const auto &list = _list(value);
    std::vector<std::string> result;
    result.reserve(list.size());
    for (const auto &element : list) {
        const std::string *text = jsonString(element, JsonTextRule::nonBlank());
        if (!text)
            reject("SceneGraph string list is invalid.");
        result.push_back(*text);
    }
    return result;
}

// The range checks below depend on this letting only finite numbers through: a test such as number
// < 0 || number > 1 is false for NaN and would accept it.
double _double(const Json &value)
{
    const auto number = jsonFiniteNumber(value);
    if (!number)
        reject("SceneGraph number is invalid.");
    return *number;
}

double _nonNegativeDouble(const Json &value)
{
    const double number = _double(value);
    if (number < 0)
        reject("SceneGraph number is out of range.");
    return number;
}

// Stricter than the name says: a value that is present must also be zero or more.
std::optional<double> _nullableDouble(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return _nonNegativeDouble(value);
}

// Zero is rejected along with negatives. The zone bounds use this for width and height too, so a
// zone of width 0 fails with the scale message.
double _positiveDouble(const Json &value)
{
    const double number = _double(value);
    if (!(number > 0))
        reject("SceneGraph scale is invalid.");
    return number;
}

// Both ends are allowed, so 0 and 1 are valid coordinates.
double _normalizedDouble(const Json &value)
{
    const double number = _double(value);
    if (number < 0 || number > 1)
        reject("SceneGraph coordinate is out of range.");
    return number;
}

// An integer, or a real without a fraction within the 64-bit range.
std::int64_t _int(const Json &value)
{
    const auto number = jsonInteger(value, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max(), JsonIntegerForm::wholeReal);
    if (!number)
        reject("SceneGraph integer is invalid.");
    return *number;
}

// The sign check sits here and not in _int. Null gives nullopt, 0 is kept as a real value and -1
// is rejected.
std::optional<std::int64_t> _nullableInt(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    const auto number = _int(value);
    if (number < 0)
        reject("SceneGraph integer is out of range.");
    return number;
}

bool _bool(const Json &value)
{
    const auto flag = jsonBoolean(value);
    if (!flag)
        reject("SceneGraph boolean is invalid.");
    return *flag;
}

// An empty result is accepted and means the object has no interaction. One that was read but is
// marked invalid fails the graph.
std::optional<SceneInteractionDto> _interaction(const Json &value)
{
    auto interaction = SceneInteractionDto::fromJsonValue(value);
    if (interaction && !interaction->isValid)
        reject("SceneGraph interaction is invalid.");
    return interaction;
}

// Requires a rectangle of positive size that stays inside the unit square. It returns nothing,
// because _geometry keeps the original JSON.
void checkBounds(const Json &value)
{
    const auto &bounds = _map(value);
    const double x = _normalizedDouble(at(bounds, "x"));
    const double y = _normalizedDouble(at(bounds, "y"));
    const double width = _positiveDouble(at(bounds, "width"));
    const double height = _positiveDouble(at(bounds, "height"));
    // The small margin absorbs rounding in the sums. With x 0.7, a width of 0.3000000001 passes,
    // while 0.31 gives 1.01 and is rejected.
    constexpr double limit = 1.0 + 1e-9;
    if (x + width > limit || y + height > limit)
        reject("SceneGraph zone bounds are invalid.");
}

void checkPolygon(const Json &value)
{
    const auto &list = _list(value);
    // The count is tested before any point is read, so at most 32 points are converted and passed
    // to the geometry test.
    if (list.size() < 3 || list.size() > 32)
        reject("SceneGraph zone polygon is invalid.");
    std::vector<ScenePoint> points;
    points.reserve(list.size());
    for (const auto &element : list) {
        const auto &point = _map(element);
        points.push_back({_normalizedDouble(at(point, "x")), _normalizedDouble(at(point, "y"))});
    }
    if (!sceneGraphGeometry::isSimplePolygon(points))
        reject("SceneGraph zone polygon is invalid.");
}

// Accepts exactly one of the two shapes, checks it, and keeps the whole geometry object, including
// members not looked at here.
SceneJsonObject _geometry(const Json &value)
{
    const auto &geometry = _map(value);
    // Presence counts, even with a null value.
    const bool hasBounds = geometry.contains("bounds");
    const bool hasPolygon = geometry.contains("polygon");
    // Equal flags mean both or neither. {"bounds": null, "polygon": [...]} therefore counts as
    // both and is rejected.
    if (hasBounds == hasPolygon)
        reject("SceneGraph zone geometry is invalid.");
    // The const operator[] requires the key to exist, and the presence flags guarantee that for
    // the branch taken.
    if (hasBounds)
        checkBounds(geometry["bounds"]);
    else
        checkPolygon(geometry["polygon"]);
    return SceneJsonObject(geometry);
}

// Exact, case-sensitive match: "harbor" is not found in a list that holds "HARBOR".
template <std::size_t N>
bool oneOf(const std::string &text, const std::array<std::string_view, N> &values)
{
    return std::find(values.begin(), values.end(), text) != values.end();
}

// These lists are closed: a word outside them rejects the whole graph, so a new one has to be
// added here before data can use it.
constexpr std::array<std::string_view, 9> zoneTypes{"HARBOR",      "PLAZA",  "QUIET_AREA",
                                                    "GAME_AREA",   "MEMORY_AREA", "SHORE",
                                                    "FOREST",      "RESERVED_AREA", "CUSTOM"};
// Applies to the zones' allowedAssetTypes. An object's own type is free text and is not compared
// with this list.
constexpr std::array<std::string_view, 12> assetTypes{
    "TERRAIN",        "WATER_STYLE",       "SKY_STYLE",       "BUILDING_SPRITE",
    "FURNITURE_SPRITE", "DECORATION_SPRITE", "BUILDING_SKIN", "WEATHER_EFFECT",
    "LIGHTING_PRESET", "SOUNDSCAPE",       "AMBIENT_PROP",    "VOICE_ROOM_SPRITE"};
constexpr std::array<std::string_view, 4> objectKinds{"BUILDING", "DECORATION", "FURNITURE", "VOICE_ROOM"};
constexpr std::array<std::string_view, 5> objectSources{"MANUAL", "AI", "SYSTEM", "ACTIVITY", "MEMORY"};

// A field left out of one of these lists still takes part in the defaulted equality, but
// disappears from the debug text and the hash. Add new members in both places.
template <class V>
void visitFields(const SceneGraphCapabilitiesDto &d, V &v)
{
    v("canInteract", d.canInteract)("canEdit", d.canEdit)("canMove", d.canMove);
}

template <class V>
void visitFields(const SceneGraphTransformDto &d, V &v)
{
    v("x", d.x)("y", d.y)("rotation", d.rotation)("scale", d.scale);
}

template <class V>
void visitFields(const SceneGraphAnchorsDto &d, V &v)
{
    v("visual", d.visual)("interaction", d.interaction)("entrance", d.entrance);
}

template <class V>
void visitFields(const SceneGraphZoneDto &d, V &v)
{
    v("type", d.type)("allowedAssetTypes", d.allowedAssetTypes)("id", d.id)("key", d.key)(
        "geometry", d.geometry)("tags", d.tags)("capacity", d.capacity)("isProtected", d.isProtected);
}

template <class V>
void visitFields(const SceneGraphObjectDto &d, V &v)
{
    v("objectKind", d.objectKind)("interaction", d.interaction)("source", d.source)(
        "capabilities", d.capabilities)("id", d.id)("type", d.type)("assetId", d.assetId)(
        "assetKey", d.assetKey)("transform", d.transform)("footprint", d.footprint)("bounds", d.bounds)(
        "zoneId", d.zoneId)("anchors", d.anchors)("collisionMask", d.collisionMask)(
        "semanticTags", d.semanticTags);
}

// The three budget limits show up twice, once inside the performanceBudget JSON and once as parsed
// fields.
template <class V>
void visitFields(const SceneGraphConstraintsDto &d, V &v)
{
    v("performanceBudget", d.performanceBudget)("schemaVersion", d.schemaVersion)(
        "maxManualObjects", d.maxManualObjects)("maxAmbientObjects", d.maxAmbientObjects)(
        "protectedObjectIds", d.protectedObjectIds)("protectedZoneIds", d.protectedZoneIds)(
        "minimumObjectDistance", d.minimumObjectDistance)("criticalEntrances", d.criticalEntrances)(
        "allowedStyleTags", d.allowedStyleTags)("maxActiveObjects", d.maxActiveObjects)(
        "maxMemoryKb", d.maxMemoryKb)("maxDrawCalls", d.maxDrawCalls);
}

template <class V>
void visitFields(const SceneGraphDto &d, V &v)
{
    v("schemaVersion", d.schemaVersion)("coordinateSpace", d.coordinateSpace)("zones", d.zones)(
        "objects", d.objects)("constraints", d.constraints);
}

} // namespace

// The macro expands to ordinary member functions, so the matching visitFields overload must
// already be declared above this point.
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneGraphCapabilitiesDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneGraphTransformDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneGraphAnchorsDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneGraphZoneDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneGraphObjectDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneGraphConstraintsDto)
VANTREL_SCENE_DTO_TEXT_AND_HASH(SceneGraphDto)

SceneGraphCapabilitiesDto SceneGraphCapabilitiesDto::fromJson(const Json &map)
{
    const auto &canInteract = at(map, "canInteract");
    const auto &canEdit = at(map, "canEdit");
    const auto &canMove = at(map, "canMove");
    // Only JSON true and false pass, so a missing flag, 1 or "true" rejects the object.
    if (!canInteract.is_boolean() || !canEdit.is_boolean() || !canMove.is_boolean())
        reject("SceneGraph capabilities are invalid.");
    // Positional initialisation: the order must follow the member declarations. All three are
    // bool, so a swap would compile without complaint.
    return {canInteract.get<bool>(), canEdit.get<bool>(), canMove.get<bool>()};
}

SceneGraphTransformDto SceneGraphTransformDto::fromJson(const Json &map)
{
    SceneGraphTransformDto dto;
    dto.x = _normalizedDouble(at(map, "x"));
    dto.y = _normalizedDouble(at(map, "y"));
    // Any finite rotation is accepted, negative ones included, and it is neither wrapped nor
    // limited here.
    dto.rotation = _double(at(map, "rotation"));
    dto.scale = _positiveDouble(at(map, "scale"));
    return dto;
}

// Each anchor must be present as an object. What is inside is stored without being examined here,
// so {} passes this check.
SceneGraphAnchorsDto SceneGraphAnchorsDto::fromJson(const Json &map)
{
    SceneGraphAnchorsDto dto;
    dto.visual = SceneJsonObject(_map(at(map, "visual")));
    dto.interaction = SceneJsonObject(_map(at(map, "interaction")));
    dto.entrance = SceneJsonObject(_map(at(map, "entrance")));
    return dto;
}

// The order of the reads decides which message a zone with several errors reports: its type comes
// first, then the asset types.
SceneGraphZoneDto SceneGraphZoneDto::fromJsonValue(const Json &value)
{
    const auto &map = _map(value);
    SceneGraphZoneDto dto;
    dto.type = _string(at(map, "type"));
    if (!oneOf(dto.type, zoneTypes))
        reject("SceneGraph zone type is invalid.");
    dto.allowedAssetTypes = _strings(at(map, "allowedAssetTypes"));
    for (const auto &assetType : dto.allowedAssetTypes) {
        if (!oneOf(assetType, assetTypes))
            reject("SceneGraph zone asset type is invalid.");
    }
    dto.id = _string(at(map, "id"));
    dto.key = _string(at(map, "key"));
    dto.geometry = _geometry(at(map, "geometry"));
    dto.tags = _strings(at(map, "tags"));
    dto.capacity = _nullableInt(at(map, "capacity"));
    dto.isProtected = _bool(at(map, "isProtected"));
    return dto;
}

// Passes on the id, geometry and protection flag. Type, key, tags, capacity and allowed asset
// types stay behind in the transfer object.
SceneGraphZone SceneGraphZoneDto::toDomain() const
{
    return {utf16::fromUtf8(id), geometry, isProtected};
}

SceneGraphObjectDto SceneGraphObjectDto::fromJsonValue(const Json &value)
{
    const auto &map = _map(value);
    SceneGraphObjectDto dto;
    dto.objectKind = _string(at(map, "objectKind"));
    if (!oneOf(dto.objectKind, objectKinds))
        reject("SceneGraph object kind is invalid.");
    dto.interaction = _interaction(at(map, "interaction"));
    dto.source = _string(at(map, "source"));
    if (!oneOf(dto.source, objectSources))
        reject("SceneGraph object source is invalid.");
    dto.capabilities = SceneGraphCapabilitiesDto::fromJson(_map(at(map, "capabilities")));
    // An interaction without an enabled value counts as disabled.
    const bool interactive = dto.interaction && dto.interaction->enabled.value_or(false);
    // Checked in both directions: canInteract true without an enabled interaction fails, and so
    // does canInteract false with one.
    if (dto.capabilities.canInteract != interactive)
        reject("SceneGraph interaction capability is inconsistent.");
    dto.id = _string(at(map, "id"));
    dto.type = _string(at(map, "type"));
    dto.assetId = _nullableString(at(map, "assetId"));
    dto.assetKey = _string(at(map, "assetKey"));
    dto.transform = SceneGraphTransformDto::fromJson(_map(at(map, "transform")));
    dto.footprint = SceneJsonObject(_map(at(map, "footprint")));
    // An object's bounds only have to be a JSON object. The unit-square rules of checkBounds apply
    // to zone geometry.
    dto.bounds = SceneJsonObject(_map(at(map, "bounds")));
    dto.zoneId = _nullableString(at(map, "zoneId"));
    dto.anchors = SceneGraphAnchorsDto::fromJson(_map(at(map, "anchors")));
    dto.collisionMask = SceneJsonObject(_map(at(map, "collisionMask")));
    dto.semanticTags = _strings(at(map, "semanticTags"));
    return dto;
}

// canInteract is not handed over by the capabilities, but the accepted interaction carries the
// same fact in its enabled value.
SceneGraphObject SceneGraphObjectDto::toDomain() const
{
    return {utf16::fromUtf8(id), utf16::fromUtf8(objectKind), transform.toDomain(),
            interaction ? interaction->toDomain() : std::nullopt, capabilities.toDomain()};
}

SceneGraphConstraintsDto SceneGraphConstraintsDto::fromJson(const Json &map)
{
    SceneGraphConstraintsDto dto;
    // Kept as a reference because it is used twice: stored whole just below, then searched for the
    // three limits at the end.
    const auto &budget = _map(at(map, "performanceBudget"));
    dto.performanceBudget = SceneJsonObject(budget);
    // The constraints carry a version of their own, checked apart from the graph's.
    dto.schemaVersion = _int(at(map, "schemaVersion"));
    if (dto.schemaVersion != 1)
        reject("SceneGraph constraints are unsupported.");
    dto.maxManualObjects = _nullableInt(at(map, "maxManualObjects"));
    dto.maxAmbientObjects = _nullableInt(at(map, "maxAmbientObjects"));
    dto.protectedObjectIds = _strings(at(map, "protectedObjectIds"));
    dto.protectedZoneIds = _strings(at(map, "protectedZoneIds"));
    dto.minimumObjectDistance = _nullableDouble(at(map, "minimumObjectDistance"));
    for (const auto &entrance : _list(at(map, "criticalEntrances")))
        dto.criticalEntrances.emplace_back(_map(entrance));
    dto.allowedStyleTags = _strings(at(map, "allowedStyleTags"));
    // Read from the nested budget and not from the constraints object. A missing limit stays
    // empty, which differs from a limit of 0.
    dto.maxActiveObjects = _nullableInt(at(budget, "maxActiveObjects"));
    dto.maxMemoryKb = _nullableInt(at(budget, "maxMemoryKb"));
    dto.maxDrawCalls = _nullableInt(at(budget, "maxDrawCalls"));
    return dto;
}

SceneGraphConstraints SceneGraphConstraintsDto::toDomain() const
{
    return {utf16::fromUtf8List(protectedZoneIds)};
}

SceneGraphDto SceneGraphDto::fromJson(const Json &map)
{
    SceneGraphDto dto;
    dto.schemaVersion = _int(at(map, "schemaVersion"));
    dto.coordinateSpace = _string(at(map, "coordinateSpace"));
    // Tested before zones and objects, so a graph with another version or coordinate space reports
    // that instead of some later field error.
    if (dto.schemaVersion != 1 || dto.coordinateSpace != "NORMALIZED")
        reject("Unsupported SceneGraph schema.");
    const auto &zones = _list(at(map, "zones"));
    dto.zones.reserve(zones.size());
    for (const auto &zone : zones)
        dto.zones.push_back(SceneGraphZoneDto::fromJsonValue(zone));
    const auto &objects = _list(at(map, "objects"));
    dto.objects.reserve(objects.size());
    for (const auto &object : objects)
        dto.objects.push_back(SceneGraphObjectDto::fromJsonValue(object));
    // Runs after the elements are parsed, so a broken zone is reported ahead of the size. Exactly
    // 200 zones and 500 objects are still accepted.
    if (dto.zones.size() > maxZones || dto.objects.size() > maxObjects)
        reject("SceneGraph exceeds the supported size.");

    // The views point into strings owned by dto, so the sets may be filled only once both vectors
    // have stopped growing; a reallocation could move the characters.
    std::set<std::string_view> zoneIds, zoneKeys;
    for (const auto &zone : dto.zones) {
        // Ids and keys are tracked apart: a zone's id may equal another zone's key, but neither
        // value may repeat within its own set.
        if (!zoneIds.insert(zone.id).second || !zoneKeys.insert(zone.key).second)
            reject("SceneGraph identity references are invalid.");
    }
    // An object is identified by kind and id together, so BUILDING "7" and FURNITURE "7" can
    // coexist, while two BUILDING "7" entries are rejected.
    std::set<std::pair<std::string_view, std::string_view>> objectRefs;
    for (const auto &object : dto.objects) {
        // An object without a zoneId is fine, but a zoneId that is given must name one of the
        // zones read above.
        if (!objectRefs.emplace(object.objectKind, object.id).second
            || (object.zoneId && !zoneIds.contains(*object.zoneId)))
            reject("SceneGraph identity references are invalid.");
    }
    dto.constraints = SceneGraphConstraintsDto::fromJson(_map(at(map, "constraints")));
    return dto;
}

// Keeps zones and objects in their wire order. The casts are needed because the containers take a
// signed size.
SceneGraph SceneGraphDto::toDomain() const
{
    SceneGraph graph;
    graph.zones.reserve(qsizetype(zones.size()));
    for (const auto &zone : zones)
        graph.zones.append(zone.toDomain());
    graph.objects.reserve(qsizetype(objects.size()));
    for (const auto &object : objects)
        graph.objects.append(object.toDomain());
    graph.constraints = constraints.toDomain();
    return graph;
}
