// Regions and routes of the scene-world projection.

#include "features/island_scene_model/domain/scene_world/scene_world_readers_p.h"

#include <bitset>

namespace scene_world_detail {

namespace {

constexpr std::string_view regionKeys[] = {"id", "purpose", "bounds", "shape", "protected", "tags"};
constexpr std::string_view presets[] = {"BAY",    "TERRACE", "HIGHLAND", "GARDEN", "HARBOR",
                                        "ISLET",  "PLAZA",   "SHORE",    "CLIFF"};
constexpr std::string_view edgeProfiles[] = {"SMOOTH", "ANGULAR", "TAPERED"};
constexpr std::string_view routeKeys[] = {"id",         "kind",     "fromObjectId", "toObjectId",
                                          "fromRegionId", "toRegionId", "width",     "cells"};
constexpr std::string_view routeRequiredKeys[] = {"id", "kind", "width", "cells"};
constexpr std::string_view routeKinds[] = {"PRIMARY", "SECONDARY", "STAIRS", "BRIDGE"};

// Reads one region and records its id twice: the set answers whether an id exists, the ordered
// list keeps document order.
void readRegion(const Json &region, std::int64_t i, RegionIds &ids)
{
    const Path at("regions");
    const Path p(at, i);
    exactKeys(region, regionKeys, p);

    const std::string_view id = string(field(region, "id"), Path(p, ".id"));
    if (!ids.set.insert(id).second) {
        invalid("duplicate region ref");
    }
    ids.ordered.push_back(id);
    (void)string(field(region, "purpose"), Path(p, ".purpose"));

    const Path boundsPath(p, ".bounds");
    const Json &bounds = map(field(region, "bounds"), boundsPath);
    exactKeys(bounds, {"x", "z", "width", "height"}, boundsPath);
    const auto x = integer(field(bounds, "x"), 0, 63, Path(boundsPath, ".x"));
    const auto z = integer(field(bounds, "z"), 0, 63, Path(boundsPath, ".z"));
    // The upper limit depends on the start, so the rectangle cannot leave the grid: with x = 60
    // the width is at most 4, covering cells 60 to 63.
    const auto width = integer(field(bounds, "width"), 1, 64 - x, Path(boundsPath, ".width"));
    const auto height = integer(field(bounds, "height"), 1, 64 - z, Path(boundsPath, ".height"));

    const Path shapePath(p, ".shape");
    const Json &shape = map(field(region, "shape"), shapePath);
    exactKeys(shape, {"preset", "centerX", "centerZ", "radiusX", "radiusZ", "rotation", "edgeProfile"},
              shapePath);
    (void)enumText(field(shape, "preset"), presets, Path(shapePath, ".preset"));
    const auto centerX = integer(field(shape, "centerX"), 1, 62, Path(shapePath, ".centerX"));
    const auto centerZ = integer(field(shape, "centerZ"), 1, 62, Path(shapePath, ".centerZ"));
    const auto radiusX = integer(field(shape, "radiusX"), 1, 31, Path(shapePath, ".radiusX"));
    const auto radiusZ = integer(field(shape, "radiusZ"), 1, 31, Path(shapePath, ".radiusZ"));
    const Path rotationPath(shapePath, ".rotation");
    const auto rotation = integer(field(shape, "rotation"), 0, 270, rotationPath);
    // Together with the range this leaves 0, 90, 180 and 270.
    if (rotation % 90 != 0) {
        invalid(rotationPath);
    }
    (void)enumText(field(shape, "edgeProfile"), edgeProfiles, Path(shapePath, ".edgeProfile"));

    // The bounds repeat what the shape implies and must agree with it exactly. With centerX 20 and
    // radiusX 5, x must be 15 and width 11, covering cells 15 to 25; a width is therefore odd.
    // Since the bounds were already held inside the grid, this also keeps the shape inside it.
    if (x != centerX - radiusX || z != centerZ - radiusZ || width != 2 * radiusX + 1 ||
        height != 2 * radiusZ + 1) {
        invalid(p, ".shape bounds");
    }

    // Used without a null test, so the exactKeys call at the top must stay ahead of this line.
    const Json *isProtected = field(region, "protected");
    if (!isProtected->is_boolean()) {
        invalid(Path(p, ".protected"));
    }

    const Json &tags = list(field(region, "tags"), Path(p, ".tags"), 16);
    std::unordered_set<std::string_view> seen;
    for (const Json &tag : tags) {
        if (!seen.insert(string(&tag, Path(p, ".tag"), 64)).second) {
            invalid(p, ".tags duplicate");
        }
    }
}

void readRouteRef(const Json &route, const Path &p, const char *key, const char *pathText, const IdSet &ids)
{
    // An absent reference is allowed; one that is present must name a known id.
    const Json *value = field(route, key);
    if (!value) {
        return;
    }
    const Path refPath(p, pathText);
    if (!ids.contains(string(value, refPath))) {
        invalid(refPath, " ref");
    }
}

void readRoute(const Json &route, std::int64_t i, std::unordered_set<std::string_view> &routeIds,
               const IdSet &placementIds, const IdSet &regionIds)
{
    const Path at("routes");
    const Path p(at, i);
    // Four of the eight keys are optional, so the key check has two halves: nothing outside the
    // full list, then nothing missing from the required one. The reads below depend on the second
    // half.
    if (!hasKeysWithin(route, routeKeys)) {
        invalid(p, " keys");
    }
    for (const auto key : routeRequiredKeys) {
        if (!field(route, key)) {
            invalid(p, " keys");
        }
    }
    if (!routeIds.insert(string(field(route, "id"), Path(p, ".id"))).second) {
        invalid("duplicate route ref");
    }
    (void)enumText(field(route, "kind"), routeKinds, Path(p, ".kind"));
    (void)integer(field(route, "width"), 1, 3, Path(p, ".width"));

    const Path cellsPath(p, ".cells");
    const Json &cells = list(field(route, "cells"), cellsPath, 4096);
    // A route needs at least one step, hence two cells.
    if (cells.size() < 2) {
        invalid(cellsPath);
    }
    // One bit per grid cell, indexed by z * 64 + x: cell (5, 2) is bit 133 and the last cell, (63,
    // 63), is bit 4095.
    std::bitset<4096> visited;
    SceneWorldPoint previous;
    std::int64_t j = 0;
    for (const Json &cell : cells) {
        const SceneWorldPoint point = readPoint(&cell, Path(cellsPath, j));
        const std::size_t key = static_cast<std::size_t>(point.z * 64 + point.x);
        if (visited.test(key)) {
            invalid(p, ".cells duplicate");
        }
        visited.set(key);
        // Each step must move one cell along one axis. From (5, 5), the cell (6, 5) is at distance
        // 1 and passes, while the diagonal (6, 6) is at distance 2 and fails. The first cell has
        // no predecessor, so it is exempt.
        if (j > 0 && std::abs(point.x - previous.x) + std::abs(point.z - previous.z) != 1) {
            invalid(p, " route cardinal traversal");
        }
        previous = point;
        ++j;
    }

    readRouteRef(route, p, "fromObjectId", ".fromObjectId", placementIds);
    readRouteRef(route, p, "toObjectId", ".toObjectId", placementIds);
    readRouteRef(route, p, "fromRegionId", ".fromRegionId", regionIds);
    readRouteRef(route, p, "toRegionId", ".toRegionId", regionIds);
}

} // namespace

// Must run before placements and routes are read, because both check their region references
// against the ids returned here.
RegionIds readRegions(const Json *value)
{
    const Json &regions = list(value, "regions", 64);
    RegionIds ids;
    std::int64_t i = 0;
    for (const Json &region : regions) {
        readRegion(map(&region, Path(Path("regions"), i)), i, ids);
        ++i;
    }
    return ids;
}

void readRoutes(const Json *value, const IdSet &placementIds, const RegionIds &regionIds)
{
    const Json &routes = list(value, "routes", 128);
    // Lives outside the loop so that ids are unique across the whole list. It holds views, not
    // copies, so the JSON must stay unchanged while routes are read.
    std::unordered_set<std::string_view> routeIds;
    std::int64_t i = 0;
    for (const Json &route : routes) {
        readRoute(map(&route, Path(Path("routes"), i)), i, routeIds, placementIds, regionIds.set);
        ++i;
    }
}

} // namespace scene_world_detail
