/*
 * Draws the map background and the island pictures with QPainter: a faceted sea, edge lines, and
 * miniatures made of terrain, roads and objects. The background goes back to front, sea then edges
 * then node miniatures, and a miniature builds one projection space that its terrain and object
 * painting share. Irregular detail comes from a hash of grid coordinates, so repainting gives the
 * same picture. For travel, the sea triangles and a large island bitmap are captured once and then
 * replayed at changing size and opacity.
 */
#include "features/island_map/painting/island_map_painters.h"

#include "features/island_map/travel/island_travel_controller.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Sine and cosine of the 28 degree view angle that IslandMapMiniatureSpace also uses. Change both
// places together, or the sea and the thumbnails stop matching the tilt of the terrain.
constexpr double sin28 = 0.4694715627858908;
constexpr double cos28 = 0.882947592858927;

double fract(double t)
{
    // floor rather than truncation keeps negative input in range: -0.25 gives 0.75.
    return t - std::floor(t);
}

double rand1(double x, double y)
{
    return islandMapSeaRandom(x, y).first;
}

SceneColor scaled(SceneColor colour, double f)
{
    return SceneColor::fromChannels(colour.a, std::clamp(colour.r * f, 0.0, 1.0), std::clamp(colour.g * f, 0.0, 1.0),
                                    std::clamp(colour.b * f, 0.0, 1.0));
}

// The member pointer lets one helper choose a colour field of the appearance, with the palette's
// colour standing in when the island has no appearance.
SceneColor appearanceOr(const std::optional<IslandMapAppearance> &appearance,
                        std::uint32_t IslandMapAppearance::*member, SceneColor fallback)
{
    return appearance ? SceneColor{(*appearance).*member} : fallback;
}

QPen strokePen(const QColor &colour, double width, Qt::PenCapStyle cap = Qt::RoundCap,
               Qt::PenJoinStyle join = Qt::RoundJoin)
{
    QPen pen(colour, width);
    pen.setCapStyle(cap);
    pen.setJoinStyle(join);
    return pen;
}

void fillPolygon(QPainter &painter, std::initializer_list<QPointF> points, const QColor &colour)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &point : points) {
        if (first) {
            path.moveTo(point);
            first = false;
        } else {
            path.lineTo(point);
        }
    }
    path.closeSubpath();
    painter.fillPath(path, colour);
}

// Changes the painter's font and pen without restoring them; paintIslandMiniature calls it inside
// its own save and restore.
void miniatureText(QPainter &painter, const QString &text, QPointF centre, SceneColor colour)
{
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QRectF box = metrics.boundingRect(text);
    painter.setPen(islandMapColor(colour, 0.8));
    painter.drawText(QRectF(centre.x() - box.width() / 2, centre.y() - metrics.height() / 2, box.width() + 1,
                            metrics.height()),
                     Qt::AlignCenter | Qt::TextDontClip, text);
}

// Does not check x and z, so callers must pass a cell inside the grid. A height array that is too
// short reads as 0.
int cellHeight(const IslandMapTerrain &terrain, int x, int z)
{
    const int index = z * IslandMapTerrain::side + x;
    return index < terrain.heights.size() ? int(static_cast<unsigned char>(terrain.heights[index])) : 0;
}

// Cells outside the grid count as water, so land at the border gets a shoreline and cliff faces
// like land beside the sea.
bool isLand(const IslandMapTerrain &terrain, int x, int z)
{
    if (x < 0 || z < 0 || x >= IslandMapTerrain::side || z >= IslandMapTerrain::side) {
        return false;
    }
    const int index = z * IslandMapTerrain::side + x;
    return index < terrain.land.size() && terrain.land[index] != 0;
}

// Missing material data reads as 0, which islandMapMaterialColor paints as grass.
int cellMaterial(const IslandMapTerrain &terrain, int x, int z)
{
    const int index = z * IslandMapTerrain::side + x;
    return index < terrain.materials.size() ? int(static_cast<unsigned char>(terrain.materials[index])) : 0;
}

} // namespace

// The alpha argument multiplies the colour's own alpha instead of replacing it, so a
// half-transparent colour at 0.5 ends at 0.25.
QColor islandMapColor(SceneColor colour, double alpha)
{
    return QColor::fromRgbF(float(colour.r), float(colour.g), float(colour.b), float(std::clamp(colour.a * alpha, 0.0, 1.0)));
}

// A hash, not a generator: equal coordinates give an equal pair in [0, 1). The sea relies on this
// to let neighbouring cells agree on the corners they share.
std::pair<double, double> islandMapSeaRandom(double x, double y)
{
    double a = fract(0.1031 * x);
    double b = fract(0.103 * y);
    double c = fract(0.0973 * x);
    // Computed from the three values before they are changed, then added to each of them; folding
    // it into the additions would alter the hash.
    const double d = a * (b + 33.33) + b * (c + 33.33) + c * (a + 33.33);
    a += d;
    b += d;
    c += d;
    return {fract((a + b) * c), fract((a + c) * b)};
}

// Lays a tilted square grid over the canvas, jitters its corners, and splits the cells into two
// flat-coloured triangles. The grid is anchored at the canvas origin, not at the visible
// rectangle, so scrolling reveals more of the same sea rather than a new one.
void forIslandMapSeaFace(QSizeF canvasSize, const SceneVisualPalette &palette, const QRectF &visible,
                         const IslandMapSeaFace &face)
{
    if (visible.left() >= visible.right() || visible.top() >= visible.bottom()) {
        return;
    }
    // Cells grow with the canvas area so that a large canvas gets bigger faces, not many more of
    // them. An 1800 x 1000 canvas gives an edge of sqrt(1000) = 31.6, while 1000 x 1000 would give
    // 23.6 and is raised to 24.
    const double k = std::max(24.0, std::sqrt(canvasSize.width() * canvasSize.height() / 1800)) / std::numbers::sqrt2;
    const double kv = k * sin28;
    auto project = [k, kv](QPointF g) { return QPointF((g.x() - g.y()) * k, (g.x() + g.y()) * kv); };
    // Inverse of project: x / k is the difference of the grid coordinates and y / kv their sum, so
    // half the sum and half the difference of those recover the two.
    auto back = [k, kv](QPointF s) {
        return QPointF((s.x() / k + s.y() / kv) / 2, (s.y() / kv - s.x() / k) / 2);
    };
    // The visible rectangle lies askew in grid space. Its four corners bound the cells needed,
    // because the mapping is linear; some cells in the range fall outside the view.
    double gx0 = 1e300, gx1 = -1e300, gy0 = 1e300, gy1 = -1e300;
    for (const QPointF corner : {visible.topLeft(), visible.topRight(), visible.bottomLeft(), visible.bottomRight()}) {
        const QPointF g = back(corner);
        gx0 = std::min(gx0, g.x());
        gx1 = std::max(gx1, g.x());
        gy0 = std::min(gy0, g.y());
        gy1 = std::max(gy1, g.y());
    }
    const int x0 = int(std::floor(gx0)), x1 = int(std::ceil(gx1));
    const int y0 = int(std::floor(gy0)), y1 = int(std::ceil(gy1));
    // Corners move by at most 0.24 of a cell either way, too little for neighbours to swap places.
    // The shift depends on j and i alone, so adjoining cells meet without gaps.
    auto vertex = [](int j, int i) {
        const auto [rx, ry] = islandMapSeaRandom(j, i);
        return QPointF(j + (rx - 0.5) * 0.48, i + (ry - 0.5) * 0.48);
    };
    // Two crossing sine waves plus a little noise, between -0.94 and 0.94. The waves vary slowly
    // across the grid, which gives nearby faces related brightness.
    auto swell = [](QPointF p) {
        const double qx = 3.6 * p.x(), qy = 3.6 * p.y();
        return 0.58 * std::sin(0.12 * qx + 0.07 * qy) + 0.3 * std::sin(-0.08 * qx + 0.16 * qy)
               + 0.12 * (rand1(p.x(), p.y()) - 0.5);
    };
    auto emitFace = [&](QPointF p1, QPointF p2, QPointF p3) {
        const QPointF centroid = (p1 + p2 + p3) / 3;
        // Brightness of the whole triangle: the mean swell contributes up to about 0.15 either way
        // around 0.94, and the noise at the shifted centroid up to 0.045, so the factor runs from
        // about 0.74 to 1.14.
        const double f = (swell(p1) + swell(p2) + swell(p3)) / 3 * 0.16 + 0.94
                         + (rand1(centroid.x() + 3.1, centroid.y() + 3.1) - 0.5) * 0.09;
        face({project(p1), project(p2), project(p3)}, islandMapColor(scaled(palette.sea, f)));
    };
    // One extra cell on each side, since jittered corners can pull the border of a cell inwards
    // and leave a strip uncovered.
    for (int i = y0 - 1; i <= y1 + 1; ++i) {
        for (int j = x0 - 1; j <= x1 + 1; ++j) {
            const QPointF a = vertex(j, i), b = vertex(j + 1, i), c = vertex(j, i + 1), d = vertex(j + 1, i + 1);
            // Picks the diagonal that splits the cell, a to d or b to c. The outer edges are the
            // same either way, so neighbours are not affected by the choice.
            if (rand1(j + 11.7, i + 11.7) > 0.5) {
                emitFace(a, b, d);
                emitFace(a, d, c);
            } else {
                emitFace(a, b, c);
                emitFace(b, d, c);
            }
        }
    }
}

void paintIslandMapSea(QPainter &painter, QSizeF canvasSize, const SceneVisualPalette &palette, const QRectF &visible)
{
    painter.fillRect(QRectF(QPointF(0, 0), canvasSize), islandMapColor(palette.sea));
    painter.save();
    // With antialiasing on, the shared edges of adjacent triangles would blend with the fill
    // beneath and show as thin seams.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    forIslandMapSeaFace(canvasSize, palette, visible, [&painter](const std::array<QPointF, 3> &face, const QColor &colour) {
        painter.setBrush(colour);
        painter.drawConvexPolygon(face.data(), 3);
    });
    painter.restore();
}

// The time of day picks the base palette, with day for unknown or missing values. Terrain colours
// then come from the appearance if there is one, and otherwise from the WARM or COOL name, so an
// appearance overrides the palette name.
SceneVisualPalette islandMapMiniaturePalette(const IslandMapVisual *visual)
{
    const std::optional<QString> time = visual ? visual->timeOfDay : std::nullopt;
    SceneVisualPalette base = SceneVisualPalette::day();
    if (time == QStringLiteral("DAWN")) {
        base = SceneVisualPalette::morning();
    } else if (time == QStringLiteral("DUSK")) {
        base = SceneVisualPalette::evening();
    } else if (time == QStringLiteral("NIGHT")) {
        base = SceneVisualPalette::night();
    }
    if (visual && visual->appearance) {
        const IslandMapAppearance &a = *visual->appearance;
        return base.withTerrainColors(SceneColor{a.grass}, SceneColor{a.sand}, SceneColor{a.sea},
                                      SceneColor{a.shallows}, SceneColor{a.stone});
    }
    if (visual && visual->palette == QStringLiteral("WARM")) {
        return base.withTerrainColors(SceneColor{0xFFAABF76}, SceneColor{0xFFE4C58D}, std::nullopt, std::nullopt,
                                      SceneColor{0xFF9C8B79});
    }
    if (visual && visual->palette == QStringLiteral("COOL")) {
        return base.withTerrainColors(SceneColor{0xFF86B997}, SceneColor{0xFFD6D2AE}, std::nullopt, std::nullopt,
                                      SceneColor{0xFF738E98});
    }
    return base.withTerrainColors();
}

// Material codes without a case of their own, 0 and 1 among them, are painted as grass. A missing
// path colour falls back to the palette's sand.
SceneColor islandMapMaterialColor(int material, const IslandMapVisual &visual, const SceneVisualPalette &palette)
{
    const auto &ap = visual.appearance;
    const SceneColor sand = appearanceOr(ap, &IslandMapAppearance::sand, palette.sand);
    const SceneColor stone = appearanceOr(ap, &IslandMapAppearance::stone, palette.stone);
    const SceneColor path = appearanceOr(ap, &IslandMapAppearance::path, palette.sand);
    switch (material) {
    case 2: return sand;
    case 3: return stone;
    case 4: return path;
    case 5: return SceneColor::lerp(path, stone, 0.3);
    case 6: return palette.wood;
    case 7: return palette.accent;
    default: return appearanceOr(ap, &IslandMapAppearance::grass, palette.grass);
    }
}

// Collects the geometry into paths first and paints it afterwards, so one fill or stroke covers
// many cells. Nothing is drawn without terrain. Fog and light arrive in basis points, where 10000
// stands for the whole.
void paintIslandMapTerrain(QPainter &painter, const IslandMapMiniatureSpace &space, const IslandMapVisual &visual,
                           const SceneVisualPalette &palette, bool glow, int fogBasisPoints, int lightBasisPoints)
{
    if (!visual.terrain) {
        return;
    }
    const IslandMapTerrain &terrain = *visual.terrain;
    constexpr int side = IslandMapTerrain::side;
    auto e = [&terrain](int x, int z) { return cellHeight(terrain, x, z) / 2.0; };
    auto quad = [](QPainterPath &path, QPointF a, QPointF b, QPointF c, QPointF d) {
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.lineTo(d);
        path.closeSubpath();
    };

    struct Top {
        int material = 0;
        int height = 0;
        QPainterPath path;
    };
    // One path for each pair of material and height. The hash holds positions in the list, not
    // pointers, because appending may move the elements.
    QList<Top> tops;
    QHash<int, qsizetype> topIndex;
    for (int z = 0; z < side; ++z) {
        int x = 0;
        while (x < side) {
            if (!isLand(terrain, x, z)) {
                ++x;
                continue;
            }
            const int material = cellMaterial(terrain, x, z);
            const int height = cellHeight(terrain, x, z);
            int end = x + 1;
            // Extends the run along the row while material and height stay the same, so a flat
            // stretch becomes one quad with no inner edges to show as seams.
            while (end < side && isLand(terrain, end, z) && cellMaterial(terrain, end, z) == material
                   && cellHeight(terrain, end, z) == height) {
                ++end;
            }
            // Heights come from one byte and stay below 1000, so two pairs cannot share a key:
            // material 2 at height 14 gives 2014.
            const int key = material * 1000 + height;
            auto found = topIndex.find(key);
            if (found == topIndex.end()) {
                found = topIndex.insert(key, tops.size());
                tops.append(Top{material, height, {}});
            }
            const double elevation = height / 2.0;
            quad(tops[*found].path, space.point(x, z, elevation), space.point(end, z, elevation),
                 space.point(end, z + 1, elevation), space.point(x, z + 1, elevation));
            x = end;
        }
    }

    QPainterPath shoreline, foam, rim, east, south;
    for (int z = 0; z < side; ++z) {
        for (int x = 0; x < side; ++x) {
            if (!isLand(terrain, x, z)) {
                continue;
            }
            const double elevation = e(x, z);
            struct Side {
                int nx, nz;
                double sx, sz, dx, dz, ox, oz;
            };
            // Each row holds the neighbour cell, the start of the shared edge, the edge's
            // direction and the outward direction. For cell (5, 7) the third row is the east side:
            // neighbour (6, 7), an edge from (6, 7) to (6, 8), outward along +x.
            const Side sides[] = {{x - 1, z, double(x), double(z), 0, 1, -1, 0},
                                  {x, z - 1, double(x), double(z), 1, 0, 0, -1},
                                  {x + 1, z, double(x + 1), double(z), 0, 1, 1, 0},
                                  {x, z + 1, double(x), double(z + 1), 1, 0, 0, 1}};
            for (const Side &s : sides) {
                // Edges between two land cells are skipped, which leaves the outline of the
                // island.
                if (isLand(terrain, s.nx, s.nz)) {
                    continue;
                }
                shoreline.moveTo(space.point(s.sx, s.sz));
                shoreline.lineTo(space.point(s.sx + s.dx, s.sz + s.dz));
                // Halving the coordinates makes edges that start in the same 2 x 2 block share one
                // decision, so foam tends to come in longer pieces. A piece covers 0.15 to 0.78 of
                // its edge and sits 0.1 of a cell out in the water.
                if (rand1(std::floor(s.sx / 2), std::floor(s.sz / 2)) > 0.42) {
                    foam.moveTo(space.point(s.sx + 0.15 * s.dx + 0.1 * s.ox, s.sz + 0.15 * s.dz + 0.1 * s.oz));
                    foam.lineTo(space.point(s.sx + 0.78 * s.dx + 0.1 * s.ox, s.sz + 0.78 * s.dz + 0.1 * s.oz));
                }
                // The rim follows the same edges at the height of the land, while shoreline and
                // foam stay at elevation 0. It is painted only when glow is set.
                rim.moveTo(space.point(s.sx, s.sz, elevation));
                rim.lineTo(space.point(s.sx + s.dx, s.sz + s.dz, elevation));
            }
        }
    }
    // Cliff faces: a cell higher than its east (south) neighbour shows a face down to that
    // neighbour's elevation, or to 0 beside water. Faces of equal heights that continue each
    // other along a column (row) are joined into one, which covers the same ground.
    auto drop = [&](int x, int z, int nx, int nz) -> std::optional<std::pair<double, double>> {
        if (!isLand(terrain, x, z)) {
            return std::nullopt;
        }
        const double top = e(x, z);
        const double low = isLand(terrain, nx, nz) ? e(nx, nz) : 0.0;
        return top > low ? std::optional(std::pair(top, low)) : std::nullopt;
    };
    for (int x = 0; x < side; ++x) {
        for (int z = 0; z < side;) {
            const auto face = drop(x, z, x + 1, z);
            if (!face) {
                ++z;
                continue;
            }
            int end = z + 1;
            // Comparing doubles for equality is exact here, because elevations are halves of whole
            // numbers. An absent face differs from a present one, so water or level ground ends
            // the run.
            while (end < side && drop(x, end, x + 1, end) == face) {
                ++end;
            }
            const auto [top, low] = *face;
            quad(east, space.point(x + 1, z, top), space.point(x + 1, end, top), space.point(x + 1, end, low),
                 space.point(x + 1, z, low));
            z = end;
        }
    }
    for (int z = 0; z < side; ++z) {
        for (int x = 0; x < side;) {
            const auto face = drop(x, z, x, z + 1);
            if (!face) {
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < side && drop(end, z, end, z + 1) == face) {
                ++end;
            }
            const auto [top, low] = *face;
            quad(south, space.point(x, z + 1, top), space.point(end, z + 1, top), space.point(end, z + 1, low),
                 space.point(x, z + 1, low));
            x = end;
        }
    }

    painter.save();
    painter.setBrush(Qt::NoBrush);
    // Shoreline and foam go first, so the cliff and top fills painted after them cover the parts
    // that lie behind raised land.
    painter.setPen(strokePen(islandMapColor(palette.deepWater, 0.2), 0.6, Qt::SquareCap, Qt::MiterJoin));
    painter.drawPath(shoreline);
    painter.setPen(strokePen(islandMapColor(palette.highlight, 0.25), 0.5, Qt::FlatCap));
    painter.drawPath(foam);
    painter.setPen(Qt::NoPen);
    painter.fillPath(east, islandMapColor(palette.stoneShade));
    painter.fillPath(south, islandMapColor(palette.trail));
    // Full light of 10000 adds no shade; light 0 blends in 10000 / 125000 = 0.08 of it.
    const double darken = (10000.0 - lightBasisPoints) / 125000.0;
    QPainterPath land;
    for (const Top &top : tops) {
        const SceneColor base = islandMapMaterialColor(top.material, visual, palette);
        // Higher ground is blended further towards the highlight: height 60 gives 0.1, and the
        // largest byte, 255, gives 0.425.
        const SceneColor colour =
            SceneColor::lerp(SceneColor::lerp(base, palette.shade, darken), palette.highlight, top.height / 600.0);
        painter.fillPath(top.path, islandMapColor(colour));
        if (fogBasisPoints > 0) {
            land.addPath(top.path);
        }
    }
    for (const IslandMapRoad &road : visual.roads) {
        if (road.cells.isEmpty()) {
            continue;
        }
        QPainterPath path;
        bool first = true;
        for (const auto &[cx, cz] : road.cells) {
            // Clamping protects the height lookup alone; the point itself keeps the road's own
            // coordinates, so a cell outside the grid borrows the elevation of the nearest border
            // cell.
            const double ce = e(std::clamp(cx, 0, side - 1), std::clamp(cz, 0, side - 1));
            const QPointF p = space.point(cx + 0.5, cz + 0.5, ce);
            if (first) {
                path.moveTo(p);
                first = false;
            } else {
                path.lineTo(p);
            }
        }
        SceneColor colour = appearanceOr(visual.appearance, &IslandMapAppearance::path, palette.sand);
        if (road.kind == QLatin1String("STAIRS")) {
            colour = appearanceOr(visual.appearance, &IslandMapAppearance::stone, palette.stone);
        } else if (road.kind == QLatin1String("BRIDGE")) {
            colour = palette.wood;
        }
        // Road width is in grid units and is drawn at 0.7 of its scaled size: width 2 at unit 1.5
        // gives 2.1. The lower limit of 0.35 keeps narrow roads visible.
        painter.setPen(strokePen(islandMapColor(colour), std::max(0.35, road.width * space.unit() * 0.7)));
        painter.drawPath(path);
    }
    painter.setPen(Qt::NoPen);
    if (fogBasisPoints > 0) {
        // Tops at different heights can overlap once projected. Winding fill and simplified merge
        // them into one area, so the fog lies in a single even coat; the default odd-even rule
        // would leave holes in the overlaps. Fog of 10000 gives an opacity of 0.125.
        land.setFillRule(Qt::WindingFill);
        painter.fillPath(land.simplified(), islandMapColor(palette.highlight, fogBasisPoints / 80000.0));
    }
    // The rim is stroked last so that neither the tops nor the fog dim it.
    if (glow) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(strokePen(islandMapColor(palette.warmLight, 0.85), 1));
        painter.drawPath(rim);
    }
    painter.restore();
}

// Draws a simple symbol when an object has no usable thumbnail. The point a is where the object
// meets the ground, and the tree, rock, voice and building shapes grow upwards from it, towards
// smaller y. With size 6, r is 2 and a tree reaches 3 * r = 6 above the point.
void paintIslandMapObjectMarker(QPainter &painter, QPointF a, const IslandMapObject &object,
                                const SceneVisualPalette &palette, const std::optional<IslandMapAppearance> &appearance,
                                double size)
{
    const double r = std::max(0.6, size / 3);
    const SceneColor foliage = appearanceOr(appearance, &IslandMapAppearance::foliage, palette.grass);
    const SceneColor facade = appearanceOr(appearance, &IslandMapAppearance::facade, palette.wall);
    const SceneColor roof = appearanceOr(appearance, &IslandMapAppearance::roof, palette.ink);
    // The tests run on upper-case text, so the case of the kind does not matter. The first three
    // branches match part of the name, while buildings must match in full.
    const QString kind = object.kind.toUpper();
    static const QStringList buildings{
        QStringLiteral("BUILDING"), QStringLiteral("HOUSE"),     QStringLiteral("CAMPFIRE"),
        QStringLiteral("WORKSHOP"), QStringLiteral("LIBRARY"),   QStringLiteral("CAFE"),
        QStringLiteral("DORM"),     QStringLiteral("GAME_ROOM"), QStringLiteral("TEXT_CHAT_ROOM"),
        QStringLiteral("MUSIC_ROOM"), QStringLiteral("RADIO_TOWER"), QStringLiteral("RESCUE_CENTER")};
    painter.save();
    painter.setPen(Qt::NoPen);
    if (kind.contains(QLatin1String("TREE")) || kind.contains(QLatin1String("REED"))) {
        painter.setPen(strokePen(islandMapColor(palette.wood), 0.4 * r));
        painter.drawLine(a, a + QPointF(0, -2 * r));
        painter.setPen(Qt::NoPen);
        fillPolygon(painter, {a + QPointF(-r, -r), a + QPointF(0, -3 * r), a + QPointF(r, -r)}, islandMapColor(foliage));
    } else if (kind.contains(QLatin1String("ROCK")) || kind.contains(QLatin1String("CORAL"))) {
        fillPolygon(painter,
                    {a + QPointF(-r, 0), a + QPointF(-0.5 * r, -r), a + QPointF(0.6 * r, -1.5 * r), a + QPointF(r, 0)},
                    islandMapColor(appearanceOr(appearance, &IslandMapAppearance::stone, palette.stone)));
    } else if (kind.contains(QLatin1String("VOICE"))) {
        const QPointF c = a + QPointF(0, -r);
        QPainterPath disc;
        disc.addEllipse(c, r, r);
        painter.fillPath(disc, islandMapColor(facade));
        const double d = 1.1 * r;
        QPainterPath arc;
        const QRectF box(c.x() - d / 2, c.y() - d / 2, d, d);
        // Starts at the top of the circle and sweeps half a turn clockwise, which leaves the right
        // half. Without arcMoveTo the path would begin with a line from the origin.
        arc.arcMoveTo(box, 90);
        arc.arcTo(box, 90, -180);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(strokePen(islandMapColor(roof), 0.3 * r, Qt::FlatCap));
        painter.drawPath(arc);
    } else if (buildings.contains(kind)) {
        painter.fillRect(QRectF(a.x() - r, a.y() - 2 * r, 2 * r, 2 * r), islandMapColor(facade));
        fillPolygon(painter, {a + QPointF(-1.3 * r, -2 * r), a + QPointF(0, -3 * r), a + QPointF(1.3 * r, -2 * r)},
                    islandMapColor(roof));
    } else {
        QPainterPath dot;
        dot.addEllipse(a, 0.75 * r, 0.75 * r);
        painter.fillPath(dot, islandMapColor(foliage));
    }
    painter.restore();
}

// Paints back to front, so nearer objects cover those behind them. Each object gets a ground
// shadow, then its thumbnail or marker, then a short line showing its direction.
void paintIslandMapObjects(QPainter &painter, const IslandMapMiniatureSpace &space, const IslandMapVisual &visual,
                           const SceneVisualPalette &palette, const IslandMapThumbnails &thumbnails)
{
    QList<qsizetype> order;
    for (qsizetype i = 0; i < visual.objects.size(); ++i) {
        order.append(i);
    }
    // Sorts by draw layer first, then by depth: a larger x + z projects lower on the screen and is
    // nearer. The raw centres suffice because the grid factor is the same for the whole visual.
    // Stable sorting keeps list order for ties, so equal objects do not swap between repaints.
    std::stable_sort(order.begin(), order.end(), [&visual](qsizetype a, qsizetype b) {
        const IslandMapObject &oa = visual.objects.at(a);
        const IslandMapObject &ob = visual.objects.at(b);
        if (oa.drawLayer != ob.drawLayer) {
            return oa.drawLayer < ob.drawLayer;
        }
        return oa.centerX + oa.centerZ < ob.centerX + ob.centerZ;
    });
    const double factor = islandMapGridFactor(visual);
    const bool sceneGrid = visual.coordinateSpace == QStringLiteral("SCENE_GRID");
    painter.save();
    painter.setPen(Qt::NoPen);
    for (const qsizetype index : order) {
        const IslandMapObject &object = visual.objects.at(index);
        const double x = object.centerX * factor;
        const double z = object.centerZ * factor;
        const double base = islandMapObjectBaseElevation(object, visual);
        const QPointF anchor = space.point(x, z, base);
        const std::optional<QString> key = islandMapThumbnailKey(object, sceneGrid);
        QImage bitmap;
        if (key && thumbnails.bitmap) {
            bitmap = thumbnails.bitmap(*key);
            // Follows the same fallback as islandMapObjectThumbnailDimensions, so a screening room
            // can find both a picture and a size, which the drawing below needs together.
            if (bitmap.isNull() && *key == QLatin1String("VOICE_ROOM_SCREENING")) {
                bitmap = thumbnails.bitmap(QStringLiteral("VOICE_ROOM_A"));
            }
        }
        const auto dimensions = islandMapObjectThumbnailDimensions(object, visual, thumbnails.dimensions);
        const IslandMapObjectBox box = islandMapObjectBox(object, visual, dimensions);
        const double theta = object.rotationDegrees * std::numbers::pi / 180;
        // Turns an offset from the centre into grid coordinates. Authored footprints stay aligned
        // to the grid; others turn with the object, and at 90 degrees the offset (a, b) becomes
        // (-b, a).
        auto local = [&](double a, double b) {
            if (box.authored) {
                return QPointF(x + a, z + b);
            }
            return QPointF(x + a * std::cos(theta) - b * std::sin(theta), z + a * std::sin(theta) + b * std::cos(theta));
        };
        const double w = box.width, d = box.depth;
        const QPointF c1 = local(-w / 2, -d / 2), c2 = local(w / 2, -d / 2), c3 = local(w / 2, d / 2),
                      c4 = local(-w / 2, d / 2);
        fillPolygon(painter,
                    {space.point(c1.x(), c1.y(), base), space.point(c2.x(), c2.y(), base),
                     space.point(c3.x(), c3.y(), base), space.point(c4.x(), c4.y(), base)},
                    islandMapColor(palette.shade, 0.13));
        if (!bitmap.isNull() && dimensions) {
            const double vw = box.drawnWidth, vd = box.drawnDepth, h = box.height;
            // Side of the square picture in grid units: the larger of the projected width and
            // height of the drawn box, plus a fifth. A 2 x 2 box of height 2 spans 2.83 across and
            // 1.33 + 1.77 = 3.09 down, so the side is about 3.71.
            const double s = 1.2 * std::max((vw + vd) / std::numbers::sqrt2, (vw + vd) * sin28 / std::numbers::sqrt2 + h * cos28);
            const double sidePx = s * space.unit();
            // Centres the square across the anchor and places its middle half the projected object
            // height above it, so the object's base, not the picture's centre, rests on the ground
            // point.
            const QRectF target(anchor.x() - sidePx / 2, anchor.y() - (h * cos28 / (2 * s) + 0.5) * sidePx, sidePx, sidePx);
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(target, bitmap);
            painter.restore();
        } else {
            paintIslandMapObjectMarker(painter, anchor, object, palette, visual.appearance,
                                       std::max(w, d) * space.unit());
        }
        // Middle of the drawn box's edge towards smaller z, turned by the rotation. With depth 2
        // the line points along -z at 0 degrees and along +x at 90. Unlike the shadow, it also
        // turns for authored objects.
        const double a = 0, b = -box.drawnDepth / 2;
        const QPointF tip(x + a * std::cos(theta) - b * std::sin(theta), z + a * std::sin(theta) + b * std::cos(theta));
        painter.setPen(strokePen(islandMapColor(palette.shade, 0.32), 0.45));
        painter.drawLine(anchor, space.point(tip.x(), tip.y(), base));
        painter.setPen(Qt::NoPen);
    }
    painter.restore();
}

// Paints one island into a rectangle that starts at (0, 0); callers translate or scale the painter
// beforehand. Terrain needs a ready visual, whereas objects are also painted for other states
// except unavailable, so a legacy visual shows its objects without ground.
void paintIslandMiniature(QPainter &painter, QSizeF area, const IslandMapNode &node, const SceneVisualPalette &mapPalette,
                          const IslandMapThumbnails &thumbnails, bool live, bool notes)
{
    const IslandMapVisual *visual = node.visual ? &*node.visual : nullptr;
    const SceneVisualPalette palette = islandMapMiniaturePalette(visual);
    painter.save();
    painter.setClipRect(QRectF(QPointF(0, 0), area), Qt::IntersectClip);
    // Must use the same dimensions lookup as the object painting below, since the space reserves
    // headroom for the tallest object it measures.
    const IslandMapMiniatureSpace space(area, visual, thumbnails.dimensions);
    if (visual && visual->status == IslandMapVisualStatus::ready && visual->terrain) {
        paintIslandMapTerrain(painter, space, *visual, palette, live || node.activeVoiceParticipantCount >= 1,
                              node.growth.fogBasisPoints, node.growth.lightBasisPoints);
    }
    if (visual && visual->status != IslandMapVisualStatus::unavailable) {
        paintIslandMapObjects(painter, space, *visual, palette, thumbnails);
    }
    if (notes) {
        if (visual && visual->status == IslandMapVisualStatus::ready && visual->objectsTruncated) {
            // Objects the visual counts but does not carry: a total of 120 with 100 listed shows
            // +20.
            const auto hidden = visual->totalObjectCount - visual->objects.size();
            miniatureText(painter, QStringLiteral("+%1 物件").arg(hidden), QPointF(area.width() - 30, 8), palette.shade);
        } else if (!visual || visual->status != IslandMapVisualStatus::ready) {
            const bool legacy = visual && visual->status == IslandMapVisualStatus::legacy;
            // Without a visual the island has no colours of its own, so the note takes the shade
            // of the map's palette.
            miniatureText(painter, legacy ? QStringLiteral("地形预览暂不可用") : QStringLiteral("场景预览暂不可用"),
                          QPointF(area.width() / 2, area.height() - 10), visual ? palette.shade : mapPalette.shade);
        }
    }
    painter.restore();
}

void drawIslandMapDashedLine(QPainter &painter, QPointF p, QPointF q)
{
    const QPointF delta = q - p;
    const double length = std::hypot(delta.x(), delta.y());
    // Two equal points have no direction, and dividing by the length below would fail.
    if (length == 0) {
        return;
    }
    const QPointF u = delta / length;
    // Dashes of 7 with gaps of 6, the last one cut at the end point: a length of 20 gives 0 to 7
    // and 13 to 20.
    for (double s = 0; s < length; s += 13) {
        painter.drawLine(p + u * s, p + u * std::min(s + 7, length));
    }
}

// The sea is painted even when layout, nodes or edges are missing. Edges run between node centres
// and come before the nodes, so the miniatures cover the line ends.
void paintIslandMapVectors(QPainter &painter, const IslandMapBackgroundInputs &inputs, QSizeF canvasSize,
                           const QRectF &visible)
{
    paintIslandMapSea(painter, canvasSize, inputs.palette, visible);
    if (!inputs.layout || !inputs.nodes || !inputs.edges) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const IslandMapEdge &edge : *inputs.edges) {
        const auto from = inputs.layout->centerOf(edge.fromIslandId);
        const auto to = inputs.layout->centerOf(edge.toIslandId);
        if (!from || !to) {
            continue;
        }
        if (edge.kind == IslandMapEdgeKind::connection) {
            painter.setPen(strokePen(islandMapColor(inputs.palette.warmLight, 0.62), 3));
            painter.drawLine(*from, *to);
        } else {
            painter.setPen(
                strokePen(islandMapColor(inputs.palette.shallows, edge.affinityBasisPoints / 25000.0 + 0.22), 1.5));
            drawIslandMapDashedLine(painter, *from, *to);
        }
    }
    painter.setPen(Qt::NoPen);
    for (const IslandMapNode &node : *inputs.nodes) {
        // Live islands are left out, so this picture holds none of their miniatures.
        if (inputs.liveIslandIds.contains(node.islandId)) {
            continue;
        }
        const auto centre = inputs.layout->centerOf(node.islandId);
        if (!centre) {
            continue;
        }
        const QRectF box(islandMapNode::topLeft(*centre), QSizeF(islandMapNode::width, islandMapNode::height));
        // Skips boxes outside the visible rectangle; one that merely touches its border counts as
        // outside.
        if (!(box.right() > visible.left() && box.left() < visible.right() && box.bottom() > visible.top()
              && box.top() < visible.bottom())) {
            continue;
        }
        painter.save();
        painter.translate(box.topLeft());
        paintIslandMiniature(painter, QSizeF(islandMapNode::width, islandMapNode::miniatureHeight), node, inputs.palette,
                             inputs.thumbnails, false, inputs.notes);
        painter.restore();
    }
    painter.restore();
}

// Prepares the sea seen through the given transform and returns a function that paints it at
// another size and opacity. The faces are computed here once, so a travel frame costs drawing
// alone.
std::function<void(QPainter &, const QSizeF &, double)>
islandMapTravelSeaPainter(QSizeF viewportSize, QSizeF canvasSize, const QTransform &transform,
                          const SceneVisualPalette &palette)
{
    // Maps the viewport back into canvas coordinates and limits it to the canvas, so no faces are
    // stored for areas that were not in view.
    const QRectF visible = transform.inverted().mapRect(QRectF(QPointF(0, 0), viewportSize))
                               .intersected(QRectF(QPointF(0, 0), canvasSize));
    // Shared ownership lets the returned function outlive this call, and copies of it reuse one
    // list instead of duplicating the triangles.
    auto faces = std::make_shared<QList<std::pair<std::array<QPointF, 3>, QColor>>>();
    forIslandMapSeaFace(canvasSize, palette, visible, [&faces](const std::array<QPointF, 3> &face, const QColor &colour) {
        faces->append({face, colour});
    });
    const SceneColor sea = palette.sea;
    // Values are captured by copy because the arguments may be gone when the painter runs. An
    // empty viewport is refused before it is used as a divisor.
    return [faces, sea, viewportSize, canvasSize, transform](QPainter &painter, const QSizeF &size, double opacity) {
        if (opacity <= 0 || viewportSize.isEmpty()) {
            return;
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.scale(size.width() / viewportSize.width(), size.height() / viewportSize.height());
        // Combined with the scale set just before, the transform applies first: canvas points go
        // to the original viewport, then stretch to the requested size. Swapping the two calls
        // would scale in canvas space instead.
        painter.setTransform(transform, true);
        painter.fillRect(QRectF(QPointF(0, 0), canvasSize), islandMapColor(sea, opacity));
        for (const auto &[face, colour] : *faces) {
            QColor c = colour;
            c.setAlphaF(float(opacity));
            painter.setBrush(c);
            painter.drawConvexPolygon(face.data(), 3);
        }
        painter.restore();
    };
}

// Renders the miniature at high resolution for zooming. Other states than ready give a null image,
// which paintIslandTravelVisual recognises and skips.
QImage captureIslandMapTravelVisual(const IslandMapNode &node, const SceneVisualPalette &mapPalette,
                                    const IslandMapThumbnails &thumbnails)
{
    if (!node.visual || node.visual->status != IslandMapVisualStatus::ready) {
        return {};
    }
    constexpr int width = 768;
    // Keeps the 148 x 90 proportions and rounds up so the last partial row is not lost: 90 * 768 /
    // 148 = 467.03 gives 468.
    const int height = int(std::ceil(islandMapNode::miniatureHeight * width / islandMapNode::width));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and what the island leaves unpainted must stay clear to
    // show the sea behind it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double scale = width / islandMapNode::width;
    painter.scale(scale, scale);
    paintIslandMiniature(painter, QSizeF(islandMapNode::width, islandMapNode::miniatureHeight), node, mapPalette,
                         thumbnails, false, false);
    // Ends painting on the image before it is handed back.
    painter.end();
    return image;
}

// Paints a captured visual stretched to the given size, sea first and island on top. A disposed
// visual paints nothing, and a missing bitmap still leaves the sea.
void paintIslandTravelVisual(QPainter &painter, const IslandTravelVisual &visual, QSizeF size, double opacity)
{
    if (visual.disposed()) {
        return;
    }
    if (visual.seaPainter() && opacity > 0) {
        // The sea painter applies the opacity itself, so it runs before the painter's own opacity
        // is set; otherwise the fade would count twice.
        visual.seaPainter()(painter, size, opacity);
    }
    if (visual.bitmap().isNull() || visual.viewportSize().isEmpty()) {
        return;
    }
    painter.save();
    painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The island rectangle is in coordinates of the captured viewport, and this scale carries it
    // to the current size together with the sea.
    painter.scale(size.width() / visual.viewportSize().width(), size.height() / visual.viewportSize().height());
    painter.drawImage(visual.islandRect(), visual.bitmap());
    painter.restore();
}
