/*
 * Decodes a JSON list of world edits into immutable operation objects and writes such objects back
 * as JSON. The list passes the count and size limits first; then decodeOne picks the kind from
 * "op", checks keys and values, and returns the operation with a conflict key. The list decoder
 * collects those keys and refuses a repeat, so one list cannot edit the same target twice in the
 * same way. A violation throws FormatError and no partial list is returned. The constructors check
 * nothing, so the ranges are enforced only by decoding.
 */
#include "features/island_scene_model/world_edit/scene_world_edit_operation.h"

#include "features/island_scene_model/world_edit/scene_world_edit_readers_p.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"
#include "shared/text/whole_text_pattern.h"


#include <array>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace world_edit_detail;

// Each kind has its own exact key set; terrain, flatten and paint share "op" and the five cell
// keys and differ in the last one. A key added here must also be written by that kind's toJson, or
// its output no longer decodes.
constexpr std::array<std::string_view, 7> kTerrainKeys{"op", "chunkX", "chunkZ", "cellX", "cellZ", "radius", "steps"};
constexpr std::array<std::string_view, 7> kFlattenKeys{"op",    "chunkX", "chunkZ",        "cellX",
                                                       "cellZ", "radius", "elevationSteps"};
constexpr std::array<std::string_view, 7> kPaintKeys{"op", "chunkX", "chunkZ", "cellX", "cellZ", "radius", "material"};
constexpr std::array<std::string_view, 5> kMoveKeys{"op", "objectId", "x", "z", "facing"};
constexpr std::array<std::string_view, 3> kMaterials{"GRASS", "SAND", "ROCK"};
constexpr std::array<std::string_view, 4> kFacings{"NORTH", "EAST", "SOUTH", "WEST"};

// Reads in a fixed order, so with several bad values the error names the first of them, chunkX
// before radius. The ranges fit int, which makes the narrowing casts lossless.
SceneWorldEditCell readCell(const Json &map)
{
    SceneWorldEditCell cell;
    cell.chunkX = static_cast<int>(labelledInteger(map, "chunkX", 0, 3));
    cell.chunkZ = static_cast<int>(labelledInteger(map, "chunkZ", 0, 3));
    cell.cellX = static_cast<int>(labelledInteger(map, "cellX", 0, 15));
    cell.cellZ = static_cast<int>(labelledInteger(map, "cellZ", 0, 15));
    cell.radius = static_cast<int>(labelledInteger(map, "radius", 0, 3));
    return cell;
}

// ordered_json keeps insertion order, so a toJson that appends its own key after these six gets
// the order of its key table.
Json cellJson(const QString &op, const SceneWorldEditCell &cell)
{
    return Json{{"op", op.toStdString()},    {"chunkX", cell.chunkX}, {"chunkZ", cell.chunkZ},
                {"cellX", cell.cellX},       {"cellZ", cell.cellZ},   {"radius", cell.radius}};
}

// Leaves the radius out, so overlapping areas with different centres do not conflict. Chunk (1,
// 2), cell (3, 4) gives "height:1:2:3:4" for raise, lower and flatten alike, while a paint there
// gives "material:1:2:3:4" and may stand beside one height edit.
std::string cellKey(const char *family, const SceneWorldEditCell &cell)
{
    return std::string(family) + ':' + std::to_string(cell.chunkX) + ':' + std::to_string(cell.chunkZ) + ':' +
           std::to_string(cell.cellX) + ':' + std::to_string(cell.cellZ);
}

// The size is counted in bytes, which equals characters here because the pattern admits ASCII
// only. A missing value arrives as a null pointer and is refused.
bool isObjectId(const Json *value)
{
    static const WholeTextPattern pattern(u"[A-Za-z0-9][A-Za-z0-9_/-]*");
    if (!value || !value->is_string())
        return false;
    const std::string &text = value->get_ref<const std::string &>();
    return !text.empty() && text.size() <= 64 && pattern.matches(QString::fromStdString(text));
}

struct Decoded {
    SceneWorldEditOperationPtr operation;
    std::string conflictKey; // "move:<objectId>", "height:..." or "material:..."
};

// Checks keys before values in each branch, so a missing or extra key gives the fields message and
// the later reads find their members present.
Decoded decodeOne(const Json &element)
{
    if (!element.is_object())
        fail(labelMessage("operation"));
    const Json *opValue = member(element, "op");
    // A missing or non-string "op" becomes an empty string, which matches no branch and ends in
    // the unknown-operation failure.
    const std::string op = opValue && opValue->is_string() ? opValue->get<std::string>() : std::string();
    if (op == "terrain.raise" || op == "terrain.lower") {
        requireExactKeys(element, kTerrainKeys, "terrain");
        const SceneWorldEditCell cell = readCell(element);
        const int steps = static_cast<int>(labelledInteger(element, "steps", 1, 6));
        return {std::make_shared<SceneWorldTerrainEditOperation>(QString::fromStdString(op), cell, steps),
                cellKey("height", cell)};
    }
    if (op == "terrain.flatten") {
        requireExactKeys(element, kFlattenKeys, "flatten");
        const SceneWorldEditCell cell = readCell(element);
        const int elevation = static_cast<int>(labelledInteger(element, "elevationSteps", 0, 24));
        return {std::make_shared<SceneWorldFlattenEditOperation>(cell, elevation), cellKey("height", cell)};
    }
    if (op == "surface.paint") {
        requireExactKeys(element, kPaintKeys, "paint");
        const Json *material = member(element, "material");
        if (!oneOf(material, kMaterials))
            fail("Invalid material.");
        const SceneWorldEditCell cell = readCell(element);
        return {std::make_shared<SceneWorldPaintEditOperation>(QString::fromStdString(material->get<std::string>()), cell),
                cellKey("material", cell)};
    }
    if (op == "placement.move") {
        requireExactKeys(element, kMoveKeys, "move");
        const Json *objectId = member(element, "objectId");
        const Json *facing = member(element, "facing");
        if (!isObjectId(objectId) || !oneOf(facing, kFacings))
            fail("Invalid placement move.");
        // Whole-grid coordinates, unlike the chunk and cell pairs: 4 chunks of 16 cells give 0 to
        // 63.
        const int x = static_cast<int>(labelledInteger(element, "x", 0, 63));
        const int z = static_cast<int>(labelledInteger(element, "z", 0, 63));
        const std::string id = objectId->get<std::string>();
        return {std::make_shared<SceneWorldPlacementMoveEditOperation>(QString::fromStdString(id), x, z,
                                                                       QString::fromStdString(facing->get<std::string>())),
                "move:" + id};
    }
    fail("Unknown Scene World edit operation.");
}

} // namespace

SceneWorldTerrainEditOperation::SceneWorldTerrainEditOperation(QString op, SceneWorldEditCell cell, int steps)
    : _op(std::move(op)), _cell(cell), _steps(steps)
{
}

Json SceneWorldTerrainEditOperation::toJson() const
{
    Json json = cellJson(_op, _cell);
    json["steps"] = _steps;
    return json;
}

SceneWorldFlattenEditOperation::SceneWorldFlattenEditOperation(SceneWorldEditCell cell, int elevationSteps)
    : _cell(cell), _elevationSteps(elevationSteps)
{
}

Json SceneWorldFlattenEditOperation::toJson() const
{
    Json json = cellJson(QStringLiteral("terrain.flatten"), _cell);
    json["elevationSteps"] = _elevationSteps;
    return json;
}

SceneWorldPaintEditOperation::SceneWorldPaintEditOperation(QString material, SceneWorldEditCell cell)
    : _material(std::move(material)), _cell(cell)
{
}

Json SceneWorldPaintEditOperation::toJson() const
{
    Json json = cellJson(QStringLiteral("surface.paint"), _cell);
    json["material"] = _material.toStdString();
    return json;
}

SceneWorldPlacementMoveEditOperation::SceneWorldPlacementMoveEditOperation(QString objectId, int x, int z,
                                                                           QString facing)
    : _objectId(std::move(objectId)), _x(x), _z(z), _facing(std::move(facing))
{
}

Json SceneWorldPlacementMoveEditOperation::toJson() const
{
    return Json{{"op", "placement.move"}, {"objectId", _objectId.toStdString()}, {"x", _x}, {"z", _z},
                {"facing", _facing.toStdString()}};
}

SceneWorldEditOperations decodeSceneWorldEditOperationList(const Json &value, bool allowEmpty)
{
    if (!value.is_array() || value.size() > static_cast<std::size_t>(kSceneWorldEditMaxOperations) ||
        (value.empty() && !allowEmpty))
        fail("Invalid operation count.");
    // The limit covers the text of the whole list, so 16 operations can pass the count and still
    // fail here: 2048 bytes leave them 128 each on average, brackets and commas included.
    if (dumpJson(value).size() > static_cast<std::size_t>(kSceneWorldEditMaxOperationBytes))
        fail("Scene World edit export is too large.");
    SceneWorldEditOperations operations;
    operations.reserve(static_cast<qsizetype>(value.size()));
    std::set<std::string> seen;
    for (const Json &element : value) {
        Decoded decoded = decodeOne(element);
        // insert gives false for a key already seen. Two moves of "tree-1" both give "move:tree-1"
        // and stop at the second; a raise and a flatten of one centre cell clash as well.
        if (!seen.insert(decoded.conflictKey).second) {
            fail(decoded.conflictKey.starts_with("move:") ? "Duplicate placement move target."
                                                          : "Conflicting terrain cell.");
        }
        operations.push_back(std::move(decoded.operation));
    }
    return operations;
}

SceneWorldEditOperations decodeSceneWorldEditOperations(const Json &value)
{
    return decodeSceneWorldEditOperationList(value, false);
}

Json sceneWorldEditOperationsJson(const SceneWorldEditOperations &operations)
{
    Json list = Json::array();
    for (const SceneWorldEditOperationPtr &operation : operations)
        list.push_back(operation->toJson());
    return list;
}
