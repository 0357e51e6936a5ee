/*
 * Works out where island boxes stand on the canvas and how one island's grid is projected into a
 * small picture. A map is first turned into an order of islands by walking its edges from a root;
 * the layout places that order on a spiral, and the cache rebuilds it when the geometry key
 * changes. For a single island, object boxes and base elevations feed the miniature space, which
 * picks one scale and origin so the tallest content fits. The travel frame reuses that space to
 * bound land and objects in miniature pixels.
 */
#include "features/island_map/layout/island_map_layout.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

namespace {

constexpr double spiralStep = 216;
constexpr double goldenAngle = 2.399963229728653;
// Converts elevation to grid units of height. Elevations are multiplied by it before projection,
// while object box heights are already in grid units, so combining the two needs this factor.
constexpr double elevationRise = 2.4;

// Seventeen significant digits keep different doubles apart in the key. The suffix marks whole
// numbers, 800 becoming 800.0, and is withheld from exponents, nan and inf.
QString decimal(double value)
{
    QString text = QString::number(value, 'g', 17);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))
        && !text.contains(QLatin1Char('i'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

// The length prefix keeps ids apart even when they contain a colon or semicolon: ab is written as
// 2:ab; in the key.
void appendId(QString &key, const QString &id)
{
    key += QString::number(id.size());
    key += QLatin1Char(':');
    key += id;
    key += QLatin1Char(';');
}

int cellIndex(double x, double z)
{
    const int column = std::clamp(int(std::floor(x)), 0, IslandMapTerrain::side - 1);
    const int row = std::clamp(int(std::floor(z)), 0, IslandMapTerrain::side - 1);
    return row * IslandMapTerrain::side + column;
}

double heightValue(const IslandMapTerrain &terrain, int index)
{
    // Bytes are read as unsigned, otherwise values from 128 up would turn negative where char is
    // signed. A height array that is too short reads as 0.
    return index < terrain.heights.size() ? double(static_cast<unsigned char>(terrain.heights[index])) : 0.0;
}

} // namespace

std::optional<QPointF> IslandMapLayout::centerOf(const QString &islandId) const
{
    for (const auto &[id, centre] : centers) {
        if (id == islandId) {
            return centre;
        }
    }
    return std::nullopt;
}

// Walks the edges in both directions, breadth first, from the centre island, else the first
// default node, else the first node. Nodes the walk does not reach follow in id order without
// repeats, so disconnected islands still get a place.
QList<QString> islandMapBreadthFirstOrder(const IslandMap &map)
{
    QList<QString> ids;
    for (const IslandMapNode &node : map.nodes) {
        ids.append(node.islandId);
    }
    if (ids.isEmpty()) {
        return ids;
    }
    QString root = ids.first();
    if (map.centerIslandId) {
        root = *map.centerIslandId;
    } else {
        for (const IslandMapNode &node : map.nodes) {
            if (node.isDefault) {
                root = node.islandId;
                break;
            }
        }
    }
    QHash<QString, QSet<QString>> neighbours;
    QHash<QString, QSet<QString>> connected;
    for (const IslandMapEdge &edge : map.edges) {
        neighbours[edge.fromIslandId].insert(edge.toIslandId);
        neighbours[edge.toIslandId].insert(edge.fromIslandId);
        if (edge.kind == IslandMapEdgeKind::connection) {
            connected[edge.fromIslandId].insert(edge.toIslandId);
            connected[edge.toIslandId].insert(edge.fromIslandId);
        }
    }
    QList<QString> order;
    QSet<QString> visited{root};
    QList<QString> queue{root};
    // The list grows while the loop runs, so it is read by index; appending could invalidate an
    // iterator.
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const QString current = queue.at(i);
        order.append(current);
        QList<QString> next(neighbours.value(current).begin(), neighbours.value(current).end());
        const QSet<QString> links = connected.value(current);
        // QSet has no stable order, so the neighbours are sorted to make the layout repeatable:
        // connection edges first, then by id. A pair joined by a connection and another kind of
        // edge counts as connected.
        std::sort(next.begin(), next.end(), [&links](const QString &a, const QString &b) {
            const bool la = links.contains(a);
            const bool lb = links.contains(b);
            if (la != lb) {
                return la;
            }
            return a < b; // code-unit order
        });
        for (const QString &id : next) {
            if (!visited.contains(id)) {
                visited.insert(id);
                queue.append(id);
            }
        }
    }
    QList<QString> unreached;
    for (const QString &id : ids) {
        if (!visited.contains(id)) {
            unreached.append(id);
        }
    }
    std::sort(unreached.begin(), unreached.end());
    unreached.erase(std::unique(unreached.begin(), unreached.end()), unreached.end());
    order.append(unreached);
    return order;
}

double islandMapStableUnit(const QString &islandId)
{
    std::uint32_t h = 0x811C9DC5u;
    for (const QChar c : islandId) {
        h = (h ^ std::uint32_t(c.unicode())) * 16777619u;
        // Dropping the top bit keeps the quotient below from exceeding 1. The low bits of a
        // product depend on low bits alone, so masking in each round gives the same result as
        // masking once after the last one.
        h &= 0x7FFFFFFFu;
    }
    return double(h) / 2147483647.0;
}

// The first island stands at the centre and island i at radius 216 * sqrt(i) before flattening,
// which keeps the area per island about even: island 1 is 216 out, island 4 is 432.
IslandMapLayout buildIslandMapLayout(const IslandMap &map, QSizeF viewportSize)
{
    IslandMapLayout layout;
    if (map.nodes.isEmpty()) {
        layout.canvasSize = viewportSize;
        return layout;
    }
    const QList<QString> order = islandMapBreadthFirstOrder(map);
    const auto n = double(order.size());
    // Radius of the outermost island. Five islands give 216 * 2 = 432, so the canvas is at least 2
    // * 432 + 420 = 1284 wide and 1.72 * 432 + 380 = 1123.04 high, which leaves room for whole
    // node boxes at the rim.
    const double a = n > 1 ? spiralStep * std::sqrt(n - 1) : 0.0;
    const double width = std::max(viewportSize.width(), 2 * a + 420);
    const double height = std::max(viewportSize.height(), 1.72 * a + 380);
    layout.canvasSize = QSizeF(width, height);
    const QPointF centre(width / 2, height / 2);
    const double u = islandMapStableUnit(map.centerIslandId.value_or(order.first()));
    layout.centers.append({order.first(), centre});
    for (qsizetype i = 1; i < order.size(); ++i) {
        const double theta = goldenAngle * double(i) + std::numbers::pi * u;
        const double r = spiralStep * std::sqrt(double(i));
        // Vertical distances shrink to 0.78, so the spiral spans at most 1.56 * a in height and
        // stays within the 1.72 * a reserved above.
        layout.centers.append(
            {order.at(i), QPointF(centre.x() + r * std::cos(theta), centre.y() + 0.78 * r * std::sin(theta))});
    }
    return layout;
}

// Must cover whatever buildIslandMapLayout reads, or the cache would hand out a stale layout.
// Nodes and edges enter in list order, so reordering them changes the key.
QString islandMapGeometryKey(const IslandMap &map, QSizeF viewportSize)
{
    QString key;
    key.reserve(64 + map.nodes.size() * 48 + map.edges.size() * 80);
    key += decimal(viewportSize.width()) + QLatin1Char(',') + decimal(viewportSize.height()) + QLatin1Char(';');
    if (map.centerIslandId) {
        appendId(key, *map.centerIslandId);
    } else {
        key += QStringLiteral("-;");
    }
    key += QString::number(map.nodes.size()) + QLatin1Char(';');
    for (const IslandMapNode &node : map.nodes) {
        appendId(key, node.islandId);
        key += node.isDefault ? QStringLiteral("1;") : QStringLiteral("0;");
    }
    key += QString::number(map.edges.size()) + QLatin1Char(';');
    for (const IslandMapEdge &edge : map.edges) {
        appendId(key, edge.fromIslandId);
        appendId(key, edge.toIslandId);
        key += QString::number(int(edge.kind)) + QLatin1Char(';');
    }
    return key;
}

std::shared_ptr<const IslandMapLayout> IslandMapLayoutCache::resolve(const IslandMap &map, QSizeF viewportSize)
{
    QString key = islandMapGeometryKey(map, viewportSize);
    if (!_layout || key != _key) {
        // The layout is built before either member changes, so an exception here leaves the old
        // key and layout matched.
        _layout = std::make_shared<const IslandMapLayout>(buildIslandMapLayout(map, viewportSize));
        _key = std::move(key);
    }
    return _layout;
}

void IslandMapLayoutCache::clear()
{
    _key.clear();
    _layout.reset();
}

double islandMapMatrixScale(const QTransform &matrix)
{
    // Length of the transformed unit x vector, which rotation does not alter: m11 = 3 and m12 = 4
    // give 5.
    return std::hypot(matrix.m11(), matrix.m12());
}

double IslandMapMiniatureSpace::sine()
{
    static const double value = std::sin(0.4886921905584123);
    return value;
}

double IslandMapMiniatureSpace::cosine()
{
    static const double value = std::cos(0.4886921905584123);
    return value;
}

double islandMapGridFactor(const IslandMapVisual &visual)
{
    return visual.coordinateSpace == QStringLiteral("NORMALIZED") ? 64.0 : 1.0;
}

double islandMapTerrainElevation(const IslandMapTerrain &terrain, double x, double z)
{
    return heightValue(terrain, cellIndex(x, z)) / 2;
}

double islandMapObjectBaseElevation(const IslandMapObject &object, const IslandMapVisual &visual)
{
    // An elevation given on the object wins even when it is 0, and the grid factor does not apply
    // to it. The factor is needed for the terrain lookup, where a normalized centre of 0.5 becomes
    // grid position 32.
    if (object.elevation) {
        return *object.elevation;
    }
    if (visual.terrain) {
        const double factor = islandMapGridFactor(visual);
        return islandMapTerrainElevation(*visual.terrain, object.centerX * factor, object.centerZ * factor);
    }
    return 0;
}

// Width and depth describe the footprint, drawnWidth and drawnDepth the model standing on it. They
// differ only for authored objects with known dimensions, where the object's own scale sets the
// drawn size.
IslandMapObjectBox islandMapObjectBox(const IslandMapObject &object, const IslandMapVisual &visual,
                                      const std::optional<IslandMapThumbnailDimensions> &dimensions)
{
    const double factor = islandMapGridFactor(visual);
    IslandMapObjectBox box;
    box.authored = visual.coordinateSpace != QStringLiteral("NORMALIZED") && object.elevation.has_value();
    // Footprints are in the visual's coordinates and need the factor; model dimensions and the
    // fallback of 2 are already in grid units.
    box.width = object.footprintWidth ? *object.footprintWidth * factor : dimensions ? dimensions->width : 2.0;
    box.depth = object.footprintDepth ? *object.footprintDepth * factor : dimensions ? dimensions->depth : 2.0;
    const bool scaled = box.authored && dimensions;
    box.drawnWidth = scaled ? dimensions->width * object.scaleX : box.width;
    box.drawnDepth = scaled ? dimensions->depth * object.scaleZ : box.depth;
    if (!dimensions) {
        box.height = std::max(box.width, box.depth);
    } else if (box.authored) {
        box.height = dimensions->height * object.scaleY;
    } else {
        // The model is fitted into the footprint uniformly, so the tighter side decides: a 2 x 2
        // model of height 5 on a 4 x 3 footprint gives 5 * min(2, 1.5) = 7.5.
        box.height = dimensions->height * std::min(box.width / dimensions->width, box.depth / dimensions->depth);
    }
    return box;
}

IslandMapMiniatureSpace::IslandMapMiniatureSpace(QSizeF area, const IslandMapVisual *visual,
                                                 const IslandMapThumbnailDimensionsLookup &lookup)
    : _area(area)
{
    double top = 0;
    if (visual && visual->terrain) {
        const QByteArray &heights = visual->terrain->heights;
        int highest = 0;
        for (const char value : heights) {
            highest = std::max(highest, int(static_cast<unsigned char>(value)));
        }
        top = double(highest) / 2 * elevationRise;
    }
    if (visual) {
        for (const IslandMapObject &object : visual->objects) {
            const auto dimensions = islandMapObjectThumbnailDimensions(object, *visual, lookup);
            const IslandMapObjectBox box = islandMapObjectBox(object, *visual, dimensions);
            const double base = islandMapObjectBaseElevation(object, *visual);
            top = std::max(top, base * elevationRise + box.height);
        }
    }
    const double w = area.width();
    const double h = area.height();
    // The smaller of the two fits wins. In a 148 x 90 area with nothing raised they are 136 /
    // 90.51 = 1.50 and 76 / 44.49 = 1.71, so the width decides; with top = 20 the height fit drops
    // to about 1.22 and takes over.
    _unit = std::min((w - 12) / gridDiagonal, (h - 14) / (sine() * gridDiagonal + top * cosine() + 2));
    // Screen position of grid point (32, 32) at elevation 0. It moves down by half the projected
    // height of the tallest content, so ground and raised parts are centred together.
    _origin = QPointF(w / 2, (h + top * cosine() * _unit) / 2 + 1);
}

QPointF IslandMapMiniatureSpace::point(double x, double z, double elevation) const
{
    // The 45 degree turn makes x - z run across the screen and x + z run down it, so a larger sum
    // is nearer the viewer.
    const double k = _unit / std::numbers::sqrt2;
    return _origin + QPointF((x - z) * k, (x + z - 64) * k * sine() - elevation * elevationRise * _unit * cosine());
}

IslandMapTravelFrame islandMapTravelFrame(const IslandMapNode &node, QSizeF viewportSize,
                                          const IslandMapThumbnailDimensionsLookup &lookup)
{
    const IslandMapVisual *visual = node.visual ? &*node.visual : nullptr;
    const IslandMapMiniatureSpace space(QSizeF(islandMapNode::width, islandMapNode::miniatureHeight), visual, lookup);
    const double k = space.unit() / std::numbers::sqrt2;
    const double kv = space.unit() * IslandMapMiniatureSpace::sine() / std::numbers::sqrt2;
    const double ke = elevationRise * space.unit() * IslandMapMiniatureSpace::cosine();
    const QPointF o = space.origin();
    bool any = false;
    double left = 0, right = 0, top = 0, bottom = 0;
    // Bounds a box from its extreme corners: x0 - z1 is furthest left, x1 - z0 furthest right, the
    // back corner at e1 highest and the front corner at e0 lowest. The terms must follow
    // IslandMapMiniatureSpace::point, or the frame drifts off the painted island.
    auto include = [&](double x0, double x1, double z0, double z1, double e0, double e1) {
        const double l = o.x() + (x0 - z1) * k;
        const double r = o.x() + (x1 - z0) * k;
        const double t = o.y() + (x0 + z0 - 64) * kv - e1 * ke;
        const double b = o.y() + (x1 + z1 - 64) * kv - e0 * ke;
        // The first box sets the bounds; merging it with the initial zeros would stretch the frame
        // to the area's corner.
        if (!any) {
            left = l, right = r, top = t, bottom = b;
            any = true;
            return;
        }
        left = std::min(left, l);
        right = std::max(right, r);
        top = std::min(top, t);
        bottom = std::max(bottom, b);
    };
    if (visual && visual->terrain) {
        const IslandMapTerrain &terrain = *visual->terrain;
        for (int z = 0; z < IslandMapTerrain::side; ++z) {
            for (int x = 0; x < IslandMapTerrain::side; ++x) {
                const int index = z * IslandMapTerrain::side + x;
                if (index < terrain.land.size() && terrain.land[index] != 0) {
                    include(x, x + 1, z, z + 1, 0, heightValue(terrain, index) / 2);
                }
            }
        }
    }
    if (visual) {
        const double factor = islandMapGridFactor(*visual);
        for (const IslandMapObject &object : visual->objects) {
            const auto dimensions = islandMapObjectThumbnailDimensions(object, *visual, lookup);
            const IslandMapObjectBox box = islandMapObjectBox(object, *visual, dimensions);
            const double x = object.centerX * factor;
            const double z = object.centerZ * factor;
            const double base = islandMapObjectBaseElevation(object, *visual);
            // ke already contains elevationRise, so the box height, which is in grid units, is
            // divided by it first.
            include(x - box.drawnWidth / 2, x + box.drawnWidth / 2, z - box.drawnDepth / 2, z + box.drawnDepth / 2, base,
                    base + box.height / elevationRise);
        }
    }
    IslandMapTravelFrame result;
    result.frame = any ? QRectF(QPointF(left, top), QPointF(right, bottom))
                       : QRectF(0, 0, islandMapNode::width, islandMapNode::miniatureHeight);
    // Sides below 8 count as 8, which limits the zoom on tiny content. A 100 x 50 frame in an 1160
    // x 1000 viewport gives min(11.6, 20) / 1.16 = 10.
    result.scale = std::min(viewportSize.width() / std::max(result.frame.width(), 8.0),
                            viewportSize.height() / std::max(result.frame.height(), 8.0))
                   / 1.16;
    return result;
}
