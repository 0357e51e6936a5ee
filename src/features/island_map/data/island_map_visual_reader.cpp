/*
 * Decodes the optional picture of a map node and gives either a complete visual or none. The
 * helpers check one value each and reject by throwing, which ends the decoding at once, and
 * islandMapVisualFromJson turns that into an empty result. decodeVisual reads the status first,
 * because it decides which coordinate space, terrain, roads and objects are allowed. Limits on
 * list sizes are checked before the entries are read.
 */
#include "features/island_map/data/island_map_dto.h"

#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"


#include <cmath>
#include <stdexcept>

// The miniature of one map node. Every broken rule throws VisualRejected, which only drops the
// node's picture.
namespace {

// A type of its own, so that the catch in islandMapVisualFromJson can tell a broken rule from
// other runtime errors, which pass through.
struct VisualRejected final : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void reject(const char *what)
{
    throw VisualRejected(what);
}

// 2^53 - 1: up to here every whole number has an exact form as a double.
constexpr std::int64_t maxSafeInteger = 9007199254740991LL;
constexpr int terrainChunks = 16;
constexpr int chunkSide = 16;
constexpr int chunkCells = chunkSide * chunkSide;
// One road cell for each terrain cell, 64 * 64 = 4096. It limits a single road and also all roads
// of a visual together.
constexpr int maximumRoadCells = IslandMapTerrain::cells;
constexpr int listLimit = 64;

// A missing key yields a shared null, so callers treat it just like an explicit null. The result
// is a reference into the JSON tree or to that static value, so the tree must outlive its use.
const Json &member(const Json &object, const char *key)
{
    static const Json absent;
    const auto found = object.find(key);
    return found == object.end() ? absent : *found;
}

const Json &object(const Json &value)
{
    if (!value.is_object())
        reject("object");
    return value;
}

// Both bounds are inclusive, and positive additionally shuts out zero: with 0 to 64 and positive
// set, 0 is refused while 0.5 and 64 pass. The finite check is needed because NaN would slip
// through the comparisons.
double number(const Json &value, double minimum, double maximum, bool positive = false)
{
    if (!value.is_number())
        reject("number");
    const double n = value.get<double>();
    if (!std::isfinite(n) || n < minimum || n > maximum || (positive && n <= 0))
        reject("range");
    return n;
}

// Accepts only numbers stored as integers, so 3.0 is refused where 3 passes. The maximum must not
// be negative, since it is cast to unsigned for the first comparison.
std::int64_t strictInteger(const Json &value, std::int64_t minimum, std::int64_t maximum)
{
    std::int64_t n = 0;
    // Unsigned values are compared before the cast, because one above the signed 64-bit range
    // could turn negative and pass as small. This branch has to come first: is_number_integer is
    // true for unsigned values as well.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(maximum))
            reject("range");
        n = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
    } else {
        reject("integer");
    }
    if (n < minimum || n > maximum)
        reject("range");
    return n;
}

// The limit of 256 counts UTF-16 units, so a character outside the basic plane takes two. Empty
// text is refused; optionalText lets only null stand for no value.
QString text(const Json &value)
{
    if (!value.is_string())
        reject("string");
    const QString s = QString::fromStdString(value.get<std::string>());
    if (s.isEmpty() || s.size() > 256)
        reject("length");
    return s;
}

std::optional<QString> optionalText(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return text(value);
}

// Null gives an empty result, but text outside the list rejects the whole visual instead of being
// treated as unset.
std::optional<QString> oneOf(const Json &value, std::initializer_list<const char *> allowed)
{
    const auto s = optionalText(value);
    if (!s)
        return std::nullopt;
    for (const char *entry : allowed) {
        if (*s == QLatin1String(entry))
            return s;
    }
    reject("value");
}

const Json &array(const Json &value, std::size_t maximum)
{
    if (!value.is_array() || value.size() > maximum)
        reject("array");
    return value;
}

// The cell budget is shared by all roads in the list: 3000 and 1000 cells fit into 4096, while
// 3000 and 2000 are refused at the second road.
QList<IslandMapRoad> roads(const Json &list)
{
    QList<IslandMapRoad> result;
    std::size_t budget = 0;
    for (const Json &entry : list) {
        const Json &road = object(entry);
        IslandMapRoad r;
        // Read through text() first, because oneOf alone would let a null kind pass as unset.
        r.kind = text(member(road, "kind"));
        if (!oneOf(member(road, "kind"), {"PRIMARY", "SECONDARY", "STAIRS", "BRIDGE"}))
            reject("road kind");
        const Json &cells = array(member(road, "cells"), maximumRoadCells);
        budget += cells.size();
        for (const Json &cell : cells) {
            if (!cell.is_array() || cell.size() != 2)
                reject("cell");
            r.cells.append({static_cast<int>(strictInteger(cell[0], 0, 63)), static_cast<int>(strictInteger(cell[1], 0, 63))});
        }
        if (budget > static_cast<std::size_t>(maximumRoadCells))
            reject("road budget");
        r.width = number(member(road, "width"), 0, 64, true);
        result.append(std::move(r));
    }
    return result;
}

// Null means no colours of its own. Once an appearance is given, all nine colours are required, as
// one missing or malformed colour rejects the visual.
std::optional<IslandMapAppearance> appearance(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    const Json &a = object(value);
    if (strictInteger(member(a, "schemaVersion"), 1, 1) != 1)
        reject("schema");
    // Only upper-case hex digits are in the pattern, so "#1A2B3C" is accepted and "#1a2b3c" is
    // not.
    static const WholeTextPattern colour(u"#[0-9A-F]{6}");
    const auto read = [&](const char *key) -> std::uint32_t {
        const Json &v = member(a, key);
        if (!v.is_string())
            reject("colour");
        const QString s = QString::fromStdString(v.get<std::string>());
        if (!colour.matches(s))
            reject("colour");
        // Drops the # and sets the alpha byte: "#1A2B3C" becomes 0xFF1A2B3C. The pattern has
        // already ensured six hex digits, so the conversion needs no error check.
        return 0xFF000000u | s.mid(1).toUInt(nullptr, 16);
    };
    // The values are matched to the fields by position. The reads must keep the order of the
    // members in IslandMapAppearance, since a swap would still compile and mix up the colours.
    return IslandMapAppearance{read("sea"),   read("shallows"), read("grass"), read("sand"),  read("stone"),
                               read("path"),  read("foliage"),  read("roof"),  read("facade")};
}

// Joins 16 chunks of 16 x 16 cells into the three 64 x 64 planes. Every cell is overwritten: 16
// chunks of 256 cells make 4096, the size of each plane.
IslandMapTerrain terrain(const Json &value)
{
    const Json &t = object(value);
    // The layout is fixed, and the index arithmetic below depends on it. The values are compared
    // as doubles, so 64.0 is accepted like 64.
    const std::pair<const char *, int> fixed[] = {{"width", 64}, {"height", 64}, {"chunkSize", 16}, {"cellSize", 1}, {"waterLevel", 0}};
    for (const auto &[key, expected] : fixed) {
        const Json &v = member(t, key);
        if (!v.is_number() || v.get<double>() != expected)
            reject("terrain shape");
    }
    const Json &chunks = member(t, "chunks");
    if (!chunks.is_array() || chunks.size() != terrainChunks)
        reject("chunks");
    IslandMapTerrain result;
    result.heights = QByteArray(IslandMapTerrain::cells, '\0');
    result.materials = QByteArray(IslandMapTerrain::cells, '\0');
    result.land = QByteArray(IslandMapTerrain::cells, '\0');
    // 1024 symbols of 6 bits give 768 bytes, which is three planes of 256. As 768 is divisible by
    // 3, no padding occurs and = is not in the pattern.
    static const WholeTextPattern base64(u"[A-Za-z0-9+/]{1024}");
    for (int i = 0; i < terrainChunks; ++i) {
        const Json &chunk = object(chunks[static_cast<std::size_t>(i)]);
        // Chunks run row by row: entry 6 is chunkX 2, chunkZ 1. Each chunk also states its
        // position, and one that differs from its place in the list is refused.
        const int chunkX = i % 4;
        const int chunkZ = i / 4;
        if (strictInteger(member(chunk, "chunkX"), 0, 3) != chunkX || strictInteger(member(chunk, "chunkZ"), 0, 3) != chunkZ)
            reject("chunk order");
        const Json &data = object(member(chunk, "data"));
        if (!member(data, "codec").is_string() || member(data, "codec").get<std::string>() != "GRID_U8_V1")
            reject("codec");
        if (strictInteger(member(data, "width"), 16, 16) != 16 || strictInteger(member(data, "height"), 16, 16) != 16)
            reject("chunk size");
        const Json &encoded = member(data, "dataBase64");
        if (!encoded.is_string())
            reject("data");
        const QString symbols = QString::fromStdString(encoded.get<std::string>());
        if (!base64.matches(symbols))
            reject("base64");
        const QByteArray bytes = QByteArray::fromBase64(symbols.toLatin1());
        if (bytes.size() != 3 * chunkCells)
            reject("bytes");
        // The planes follow one another in the chunk: heights in bytes 0 to 255, materials in 256
        // to 511, land in 512 to 767.
        for (int j = 0; j < chunkCells; ++j) {
            // Read as unsigned, because where char is signed a byte from 128 up would be negative
            // and pass the upper limits.
            const auto height = static_cast<unsigned char>(bytes[j]);
            const auto material = static_cast<unsigned char>(bytes[chunkCells + j]);
            const auto land = static_cast<unsigned char>(bytes[2 * chunkCells + j]);
            if (height > 24 || material > 7 || land > 2)
                reject("cell value");
            // From the cell within the chunk to the cell within the whole plane. For chunk 2, 1
            // and j = 35, x is 32 + 3 = 35, z is 16 + 2 = 18, and the index is 18 * 64 + 35 =
            // 1187.
            const int x = chunkX * chunkSide + j % chunkSide;
            const int z = chunkZ * chunkSide + j / chunkSide;
            const int index = z * IslandMapTerrain::side + x;
            result.heights[index] = static_cast<char>(height);
            result.materials[index] = static_cast<char>(material);
            result.land[index] = static_cast<char>(land);
        }
    }
    return result;
}

// Reads one object placed on the miniature. The centre and scale are required, while the
// footprint, skin, variant, accent and elevation may be missing or null. The accent is checked but
// not kept.
IslandMapObject mapObject(const Json &value, bool normalised)
{
    const Json &o = object(value);
    const Json &center = object(member(o, "center"));
    const Json &scale = object(member(o, "scale"));
    const Json &footprintValue = member(o, "footprint");
    // Null stands for no footprint. When one is given, both its width and its depth are required,
    // so the two are set together or not at all.
    const Json *footprint = footprintValue.is_null() ? nullptr : &object(footprintValue);
    IslandMapObject result;
    result.kind = text(member(o, "kind"));
    result.assetKey = text(member(o, "assetKey"));
    result.skinKey = optionalText(member(o, "skinKey"));
    result.variant = optionalText(member(o, "variant"));
    (void)optionalText(member(o, "accent"));
    // The centre is a share of the side, 0 to 1, in normalised space and a grid position, 0 to 64,
    // otherwise. Sizes and elevation keep the same limits in both.
    const double extent = normalised ? 1.0 : 64.0;
    result.centerX = number(member(center, "x"), 0, extent);
    result.centerZ = number(member(center, "z"), 0, extent);
    if (!member(o, "elevation").is_null())
        result.elevation = number(member(o, "elevation"), 0, 12);
    result.rotationDegrees = number(member(o, "rotationDegrees"), -360, 360);
    result.scaleX = number(member(scale, "x"), 0, 256, true);
    result.scaleY = number(member(scale, "y"), 0, 256, true);
    result.scaleZ = number(member(scale, "z"), 0, 256, true);
    if (footprint) {
        result.footprintWidth = number(member(*footprint, "width"), 0, 64, true);
        result.footprintDepth = number(member(*footprint, "depth"), 0, 64, true);
    }
    result.drawLayer = static_cast<int>(strictInteger(member(o, "drawLayer"), -1000, 1000));
    return result;
}

// A failure at any point discards the partly filled visual, so the steps may fill it as they go.
// Their order matters where one relies on another: the status comes before the coordinate space,
// and both before the objects.
IslandMapVisual decodeVisual(const Json &value)
{
    const Json &v = object(value);
    if (strictInteger(member(v, "schemaVersion"), 1, 1) != 1 || strictInteger(member(v, "objectLimit"), 64, 64) != 64)
        reject("schema");
    IslandMapVisual visual;
    const QString status = text(member(v, "status"));
    if (status == u"READY")
        visual.status = IslandMapVisualStatus::ready;
    else if (status == u"LEGACY")
        visual.status = IslandMapVisualStatus::legacy;
    else if (status == u"UNAVAILABLE")
        visual.status = IslandMapVisualStatus::unavailable;
    else
        reject("status");
    const bool ready = visual.status == IslandMapVisualStatus::ready;
    const Json &space = member(v, "coordinateSpace");
    // The status fixes the space: none when unavailable, SCENE_GRID when ready and NORMALIZED when
    // legacy.
    if (visual.status == IslandMapVisualStatus::unavailable) {
        if (!space.is_null())
            reject("coordinate space");
    } else {
        visual.coordinateSpace = text(space);
        if (*visual.coordinateSpace != QLatin1String(ready ? "SCENE_GRID" : "NORMALIZED"))
            reject("coordinate space");
    }
    visual.revision = text(member(v, "revision"));
    static const WholeTextPattern revision(u"[a-f0-9]{64}");
    if (!revision.matches(visual.revision))
        reject("revision");
    const Json &objects = array(member(v, "objects"), listLimit);
    const Json &roadList = array(member(v, "roads"), listLimit);
    // Only a ready visual may carry terrain or roads. A legacy one may still list objects, and the
    // next check leaves an unavailable one without these too.
    if (!ready && (!member(v, "terrain").is_null() || !roadList.empty()))
        reject("terrain or roads without a ready status");
    if (visual.status == IslandMapVisualStatus::unavailable && !objects.empty())
        reject("objects of an unavailable visual");
    visual.roads = roads(roadList);
    // The total covers objects left out of the list, so it can't be smaller than the number
    // listed.
    visual.totalObjectCount = strictInteger(member(v, "totalObjectCount"), static_cast<std::int64_t>(objects.size()), 2147483647);
    const Json &truncated = member(v, "objectsTruncated");
    // The flag has to agree with the counts: 64 objects of 80 need true, 64 of 64 need false. A
    // missing flag is refused.
    if (!truncated.is_boolean()
        || truncated.get<bool>() != (static_cast<std::int64_t>(objects.size()) < visual.totalObjectCount))
        reject("objectsTruncated");
    visual.objectsTruncated = truncated.get<bool>();
    visual.palette = oneOf(member(v, "palette"), {"SEA_GLASS", "WARM", "COOL"});
    visual.timeOfDay = oneOf(member(v, "timeOfDay"), {"DAWN", "DAY", "DUSK", "NIGHT"});
    (void)strictInteger(member(v, "stateRevision"), 0, maxSafeInteger);
    (void)strictInteger(member(v, "sceneVersion"), 0, maxSafeInteger);
    // The plan revision may be absent, unlike the two numbers above. All three are checked and
    // then dropped.
    if (!member(v, "planRevision").is_null())
        (void)strictInteger(member(v, "planRevision"), 0, maxSafeInteger);
    visual.appearance = appearance(member(v, "appearance"));
    (void)optionalText(member(v, "artDirectionProfile"));
    (void)optionalText(member(v, "assetCatalogVersion"));
    // Terrain is required here, as a null one is rejected inside terrain(). Together with the
    // check above, this makes terrain present exactly when the status is ready.
    if (ready)
        visual.terrain = terrain(member(v, "terrain"));
    const bool normalised = visual.coordinateSpace == QStringLiteral("NORMALIZED");
    for (const Json &entry : objects)
        visual.objects.append(mapObject(entry, normalised));
    return visual;
}

} // namespace

// The boundary where exceptions about the picture stop, so one bad picture can't fail the node or
// the map around it. Errors of other kinds, such as running out of memory, still reach the caller.
std::optional<IslandMapVisual> islandMapVisualFromJson(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    try {
        return decodeVisual(value);
    } catch (const VisualRejected &) {
        return std::nullopt;
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}
