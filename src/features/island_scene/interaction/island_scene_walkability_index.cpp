/*
 * Decides which world points can be walked on, and moves a point that cannot be to a walkable one
 * nearby. Building the index turns the model's protected zones into world shapes and its placed
 * objects into blocking boxes; a single zone that fails to parse makes the whole index invalid,
 * and then no point is walkable. Queries run from resolve through resolveCanvasPoint to
 * isWalkable, which tests the grass, the boxes and the zones in turn. Zones arrive in scene
 * coordinates from 0 to 1, while the tests work in world units.
 */
#include "features/island_scene/interaction/island_scene_walkability_index.h"

#include "base/log/safe_debug_log.h"
#include "features/island_scene_model/game/systems/scene_object_geometry.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int minimumPolygonPoints = 3;
// Bounds the work of isSimplePolygon, which compares edges pair by pair: 32 points give at most
// 464 pairs.
constexpr int maximumPolygonPoints = 32;
// In square world units, since the area is taken after the points have been mapped.
constexpr double minimumPolygonArea = 0.001;

// A finite number in [0, 1]; booleans and texts are not numbers.
std::optional<double> normalizedNumber(const Json &object, const char *key)
{
    const auto entry = object.find(key);
    if (entry == object.end() || !entry->is_number()) {
        return std::nullopt;
    }
    const double value = entry->get<double>();
    if (!std::isfinite(value) || value < 0 || value > 1) {
        return std::nullopt;
    }
    return value;
}

// Zero is refused as well, so that a zone's width and height cannot collapse.
std::optional<double> positiveNumber(const Json &object, const char *key)
{
    const auto value = normalizedNumber(object, key);
    return value && *value > 0 ? value : std::nullopt;
}

// Twice the signed area of the triangle o, a, b: the sign tells on which side of the line oa the
// point b lies, and zero means all three are on one line. For (0,0), (1,0), (0,1) it is 1.
double cross(const QPointF &o, const QPointF &a, const QPointF &b)
{
    return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// Tests only the box around ab, so the answer holds only for a p already known to be on the line
// through a and b.
bool onSegment(const QPointF &a, const QPointF &b, const QPointF &p)
{
    return std::min(a.x(), b.x()) <= p.x() && p.x() <= std::max(a.x(), b.x()) && std::min(a.y(), b.y()) <= p.y()
           && p.y() <= std::max(a.y(), b.y());
}

// Closed segments ab and cd share a point.
bool segmentsTouch(const QPointF &a, const QPointF &b, const QPointF &c, const QPointF &d)
{
    const double d1 = cross(c, d, a);
    const double d2 = cross(c, d, b);
    const double d3 = cross(a, b, c);
    const double d4 = cross(a, b, d);
    // A true crossing: each segment has its ends on opposite sides of the other. For (0,0)-(2,2)
    // and (0,2)-(2,0) the four values are -4, 4, 4, -4.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
        return true;
    }
    // What remains is contact at an end point or overlap along one line, where at least one value
    // is zero.
    return (d1 == 0 && onSegment(c, d, a)) || (d2 == 0 && onSegment(c, d, b)) || (d3 == 0 && onSegment(a, b, c))
           || (d4 == 0 && onSegment(a, b, d));
}

// Edges that are not neighbours never meet; neighbours meet only in their shared vertex.
bool isSimplePolygon(const QList<QPointF> &points)
{
    const qsizetype n = points.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF &a = points[i];
        const QPointF &b = points[(i + 1) % n];
        // An edge without length has no direction, and the fold test below needs one.
        if (a == b) {
            return false;
        }
        for (qsizetype j = i + 1; j < n; ++j) {
            // Neighbours share a vertex and would always count as touching. The second case is the
            // closing edge, which meets the first edge at point 0.
            const bool neighbours = j == i + 1 || (i == 0 && j == n - 1);
            if (neighbours) {
                continue;
            }
            if (segmentsTouch(a, b, points[j], points[(j + 1) % n])) {
                return false;
            }
        }
    }
    // Neighbouring edges folding back onto each other overlap along a stretch.
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF &previous = points[(i + n - 1) % n];
        const QPointF &vertex = points[i];
        const QPointF &next = points[(i + 1) % n];
        if (cross(vertex, previous, next) == 0) {
            const QPointF u = previous - vertex;
            const QPointF v = next - vertex;
            // On one line, a positive dot product means both edges leave the vertex in the same
            // direction. With the vertex at (0,0), neighbours (1,0) and (2,0) give 2 and are
            // refused; (-1,0) and (2,0) give -2, a harmless point on a straight side.
            if (u.x() * v.x() + u.y() * v.y() > 0) {
                return false;
            }
        }
    }
    return true;
}

double distanceToSegment(const QPointF &p, const QPointF &a, const QPointF &b)
{
    const QPointF ab = b - a;
    const double lengthSquared = ab.x() * ab.x() + ab.y() * ab.y();
    QPointF nearest = a;
    if (lengthSquared > 0) {
        // The clamp keeps the foot of the perpendicular on the segment; beyond either end, that
        // end is nearest.
        const double t = std::clamp(((p.x() - a.x()) * ab.x() + (p.y() - a.y()) * ab.y()) / lengthSquared, 0.0, 1.0);
        nearest = a + ab * t;
    }
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

// Left and top edges belong to the box, right and bottom do not, so a point on the border of two
// adjoining boxes is in just one.
bool rectContains(const QRectF &rect, const QPointF &p)
{
    return rect.left() <= p.x() && p.x() < rect.right() && rect.top() <= p.y() && p.y() < rect.bottom();
}

// The object's box shrunk by 16 % of its shorter side (2 to 12 px), then grown by the margin.
QRectF obstacleFor(const QRectF &bounds)
{
    // A 100 by 50 box gives 8; a 200 by 100 box would give 16 and is held to 12. When the shrink
    // exceeds the walking margin, grow is negative and the box ends up smaller than the object.
    const double shrink = std::clamp(0.16 * std::min(bounds.width(), bounds.height()), 2.0, 12.0);
    const double grow = IslandSceneWalkabilityIndex::walkingMargin - shrink;
    return bounds.adjusted(-grow, -grow, grow, grow);
}

} // namespace

std::optional<SceneProtectedZone> SceneProtectedZone::parse(const Json &geometry, const SceneCoordinateMapper &mapper)
{
    // Exactly one member is accepted, so a geometry cannot carry both a rectangle and a polygon.
    if (!geometry.is_object() || geometry.size() != 1) {
        return std::nullopt;
    }
    if (const auto bounds = geometry.find("bounds"); bounds != geometry.end() && bounds->is_object()) {
        const auto x = normalizedNumber(*bounds, "x");
        const auto y = normalizedNumber(*bounds, "y");
        const auto width = positiveNumber(*bounds, "width");
        const auto height = positiveNumber(*bounds, "height");
        // The far edges must stay within the scene too: x 0.7 with width 0.4 reaches 1.1 and is
        // refused.
        if (!x || !y || !width || !height || *x + *width > 1 || *y + *height > 1) {
            return std::nullopt;
        }
        const QPointF topLeft = mapper.sceneToWorld(*x, *y);
        const QPointF bottomRight = mapper.sceneToWorld(*x + *width, *y + *height);
        // Puts the corners in order whichever way the mapper runs its axes; rectContains needs
        // left below right and top below bottom.
        return SceneProtectedZone(QRectF(topLeft, bottomRight).normalized());
    }
    // Also reached when bounds is present but not an object; as the only member, it leaves no
    // polygon to find and the zone is refused.
    const auto polygon = geometry.find("polygon");
    if (polygon == geometry.end() || !polygon->is_array() || polygon->size() < minimumPolygonPoints
        || polygon->size() > maximumPolygonPoints) {
        return std::nullopt;
    }
    Polygon points;
    points.reserve(qsizetype(polygon->size()));
    for (const Json &entry : *polygon) {
        if (!entry.is_object() || entry.size() != 2) {
            return std::nullopt;
        }
        const auto x = normalizedNumber(entry, "x");
        const auto y = normalizedNumber(entry, "y");
        if (!x || !y) {
            return std::nullopt;
        }
        points.append(islandSceneOffset(mapper.metrics(), *x, *y));
    }
    // Shoelace sum; its sign depends on the direction in which the points run, hence the absolute
    // value below. A unit square gives 2 or -2, an area of 1.
    double twiceArea = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QPointF &a = points[i];
        const QPointF &b = points[(i + 1) % points.size()];
        twiceArea += a.x() * b.y() - b.x() * a.y();
    }
    // Written as a negated comparison so that an area that is not a number is refused as well.
    if (!(std::abs(twiceArea / 2) >= minimumPolygonArea) || !isSimplePolygon(points)) {
        return std::nullopt;
    }
    return SceneProtectedZone(std::move(points));
}

// The margin widens the zone: a rectangle grows on all four sides and keeps square corners, while
// a polygon takes in every point within that distance of an edge.
bool SceneProtectedZone::contains(const QPointF &p, double margin) const
{
    if (const auto *rect = std::get_if<QRectF>(&_shape)) {
        return rectContains(rect->adjusted(-margin, -margin, margin, margin), p);
    }
    const Polygon &points = std::get<Polygon>(_shape);
    bool inside = false;
    for (qsizetype i = 0, j = points.size() - 1; i < points.size(); j = i++) {
        const QPointF &a = points[i];
        const QPointF &b = points[j];
        // Counts the edges crossed by a ray running right from p; an odd count means inside.
        // Comparing strictly on both ends counts a vertex level with p once where the outline
        // passes through, and skips level edges, which would divide by zero below.
        if ((a.y() > p.y()) != (b.y() > p.y())) {
            const double crossingX = (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x();
            if (p.x() < crossingX) {
                inside = !inside;
            }
        }
        // Near an edge the side no longer matters, so the crossing count can be left unfinished.
        if (distanceToSegment(p, a, b) <= margin) {
            return true;
        }
    }
    return inside;
}

IslandSceneWalkabilityIndex::IslandSceneWalkabilityIndex(SceneCoordinateMapperPtr mapper, bool valid,
                                                         QList<QRectF> obstacles, QList<SceneProtectedZone> zones,
                                                         QStringList rejected)
    : _mapper(std::move(mapper))
    , _valid(valid)
    , _obstacles(std::move(obstacles))
    , _zones(std::move(zones))
    , _rejectedZoneIds(std::move(rejected))
{
}

IslandSceneWalkabilityIndexPtr IslandSceneWalkabilityIndex::build(SceneCoordinateMapperPtr mapper,
                                                                  const IslandSceneViewModel &model)
{
    QList<SceneProtectedZone> zones;
    QStringList rejected;
    // Runs on past a failure so that the log and the index name every rejected zone, not just the
    // first.
    for (const IslandSceneProtectedZone &zone : model.protectedZones) {
        if (auto parsed = SceneProtectedZone::parse(zone.geometry.json(), *mapper)) {
            zones.append(std::move(*parsed));
        } else {
            rejected.append(zone.id);
        }
    }
    if (!rejected.isEmpty()) {
        // The ids come from the island's own scene graph and carry nothing secret.
        safeDebugLog(QStringLiteral("protected-zone-parse:%1").arg(rejected.join(u',')));
        // No obstacles or zones are stored: an invalid index answers before it would look at them.
        return IslandSceneWalkabilityIndexPtr(
            new IslandSceneWalkabilityIndex(std::move(mapper), false, {}, {}, std::move(rejected)));
    }
    QList<QRectF> obstacles;
    const SceneTargetBoundsResolver bounds(model, *mapper);
    for (const auto &item : model.buildings) {
        obstacles.append(obstacleFor(bounds.boundsForBuilding(item)));
    }
    for (const auto &item : model.decorations) {
        obstacles.append(obstacleFor(bounds.boundsForDecoration(item)));
    }
    for (const auto &item : model.furniture) {
        obstacles.append(obstacleFor(bounds.boundsForFurniture(item)));
    }
    for (const auto &item : model.voiceRooms) {
        obstacles.append(obstacleFor(bounds.boundsForVoiceRoom(item)));
    }
    return IslandSceneWalkabilityIndexPtr(
        new IslandSceneWalkabilityIndex(std::move(mapper), true, std::move(obstacles), std::move(zones), {}));
}

// Asks for the point itself and for four more, a walking margin away along each axis, which keeps
// walkers off the island's rim.
bool IslandSceneWalkabilityIndex::insideGrass(const QPointF &p) const
{
    const double m = walkingMargin;
    return _mapper->isInsideIsland(p) && _mapper->isInsideIsland(p + QPointF(m, 0))
           && _mapper->isInsideIsland(p + QPointF(-m, 0)) && _mapper->isInsideIsland(p + QPointF(0, m))
           && _mapper->isInsideIsland(p + QPointF(0, -m));
}

bool IslandSceneWalkabilityIndex::isWalkable(const QPointF &p) const
{
    // Coordinates that are not finite must stop here: comparisons with NaN are false, so the boxes
    // below would not block such a point.
    if (!_valid || !std::isfinite(p.x()) || !std::isfinite(p.y()) || !insideGrass(p)) {
        return false;
    }
    // The margin is already part of these boxes through obstacleFor, whereas the zones below are
    // given it at query time.
    if (std::any_of(_obstacles.begin(), _obstacles.end(), [&](const QRectF &r) { return rectContains(r, p); })) {
        return false;
    }
    return std::none_of(_zones.begin(), _zones.end(),
                        [&](const SceneProtectedZone &zone) { return zone.contains(p, walkingMargin); });
}

std::optional<QPointF> IslandSceneWalkabilityIndex::resolveCanvasPoint(const QPointF &p) const
{
    if (!_valid) {
        return std::nullopt;
    }
    if (isWalkable(p)) {
        return p;
    }
    // Rings are tried from the inside out, so the result lies on the smallest ring with a walkable
    // sample; within a ring the first angle wins, starting along positive x. The same point
    // therefore gives the same answer each time. When all rings fail, there is no result.
    for (int ring = 1; ring <= searchRings; ++ring) {
        const double radius = ring * ringStep;
        for (int i = 0; i < searchAngles; ++i) {
            const double angle = i * 2 * std::numbers::pi / searchAngles;
            const QPointF candidate = p + QPointF(radius * std::cos(angle), radius * std::sin(angle));
            if (isWalkable(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

// Takes a world point but answers in scene coordinates, after any move to a walkable place.
std::optional<IslandSceneGridPoint> IslandSceneWalkabilityIndex::resolve(const QPointF &p) const
{
    const auto point = resolveCanvasPoint(p);
    return point ? std::optional(_mapper->worldToScene(*point)) : std::nullopt;
}

// Changes with a zone's id, its geometry or the order of the list; no zones give an empty key.
QString sceneProtectedZoneKey(const QList<IslandSceneProtectedZone> &zones)
{
    QStringList parts;
    parts.reserve(zones.size());
    for (const IslandSceneProtectedZone &zone : zones) {
        parts.append(zone.id + u':' + QString::fromStdString(dumpJson(zone.geometry.json())));
    }
    return parts.join(u'|');
}
