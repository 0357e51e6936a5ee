/*
 * Computes the island's outlines, facets, terraces, trails and stones from a centre, a size and a
 * seed; it draws nothing. The constructor does all the work: it scales the seed's unit shoreline
 * into the shore ring, shrinks it into a grass ring and an inner ring, and then joins neighbouring
 * rings with facets. Terraces, trails and stones are placed separately, at fractions of the
 * island's size. Variation comes from the seed alone, so equal inputs give equal geometry.
 */
#include "features/island_scene_model/runtime/visuals/scene_terrain_geometry.h"

#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kSectors = 8;
// Factors on the full width and height: a unit point at x = 1 lands half the island's width from
// the centre.
constexpr double kShoreHorizontal = 0.5;
constexpr double kShoreVertical = 0.47;
constexpr double kStoneOffsets[5][2] = {{-0.39, -0.13}, {-0.29, 0.3}, {0.34, -0.2}, {0.39, 0.18}, {0.12, 0.34}};

struct Placement final {
    double cx, cy, w, h;
};

// stableHash of the seed in decimal, ":", the key (which ends with its own colon) and i.
std::int64_t keyedHash(const SceneTerrainSeed &seed, QLatin1StringView key, int i)
{
    // Seed 42, key "stone-x:" and i = 3 hash the text "42:stone-x:3". The key is part of the
    // input, so rewording one reshapes existing islands.
    return SceneTerrainSeed::stableHash(QString::number(seed.seed()) + QLatin1Char(':') + key + QString::number(i));
}

std::int64_t mod(std::int64_t value, std::int64_t divisor)
{
    // The % operator keeps the sign of the value, and hashes may be negative: -3 with divisor 7
    // becomes 4, not -3.
    const std::int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// Spreads the sector corners over a ring of n points: with n = 12, corner 1 is point 1, corner 3
// is point 4, and corner 8 wraps to point 0, closing the ring. With fewer than 8 points some
// corners coincide.
int sector(int k, int n) { return n == 0 ? 0 : int(mod(std::int64_t(k) * n / kSectors, n)); }

QList<QPointF> scaleRing(const QList<QPointF> &unit, const Placement &m)
{
    QList<QPointF> ring;
    ring.reserve(unit.size());
    for (const QPointF &p : unit) {
        ring.append(QPointF(m.cx + p.x() * m.w * kShoreHorizontal, m.cy + p.y() * m.h * kShoreVertical));
    }
    return ring;
}

QList<QPointF> insetRing(const QList<QPointF> &unit, const Placement &m, const SceneTerrainSeed &seed,
                         double verticalScale, double horizontalScale, double verticalBias = 0)
{
    const int n = int(unit.size());
    // The grass and inner rings ask with the same key and count, so their coves lie at the same
    // point of the coast.
    const int cove = seed.variantFor(u"terrain-cove", n);
    QList<QPointF> ring;
    ring.reserve(n);
    for (int i = 0; i < n; ++i) {
        // The steps give 0.94 to 1.012 across and 0.93 to 1.018 down. The keys do not name the
        // ring, so point i is varied alike in both rings.
        double vx = 0.94 + 0.012 * double(mod(keyedHash(seed, QLatin1StringView("terrain-inset-x:"), i), 7));
        double vy = 0.93 + 0.011 * double(mod(keyedHash(seed, QLatin1StringView("terrain-inset-y:"), i), 9));
        // Distance around the ring, not along the list: with 12 points and the cove at 0, point 11
        // is 1 away.
        const int distance = std::min(std::abs(i - cove), n - std::abs(i - cove));
        // Pull the plateau in around one point of the coast, leaving a wider beach there.
        if (distance == 0) {
            vx *= 0.9;
            vy *= 0.9;
        } else if (distance == 1) {
            vx *= 0.95;
            vy *= 0.95;
        }
        const QPointF &p = unit[i];
        ring.append(QPointF(m.cx + p.x() * m.w * horizontalScale * vx,
                            m.cy + verticalBias * m.h + p.y() * m.h * verticalScale * vy));
    }
    return ring;
}

QList<SceneTerrainFacet> buildFacets(const QList<QPointF> &grass, const QList<QPointF> &inner, QPointF centre)
{
    QList<SceneTerrainFacet> facets;
    const int n = int(grass.size());
    const int m = int(inner.size());
    if (n == 0 || m == 0) {
        return facets;
    }
    // Each sector adds two triangles between the rings, sharing the edge b to c, and one from the
    // inner ring to the centre. The numbers run 0 to 7, 8 to 15 and 16 to 23 by kind, but the list
    // is ordered by sector: 0, 8, 16, 1, 9, 17 and so on.
    for (int i = 0; i < kSectors; ++i) {
        const QPointF a = grass[sector(i, n)];
        const QPointF b = grass[sector(i + 1, n)];
        const QPointF c = inner[sector(i, m)];
        const QPointF d = inner[sector(i + 1, m)];
        facets.append({{a, b, c}, i});
        facets.append({{b, d, c}, i + kSectors});
        facets.append({{c, d, centre}, i + 2 * kSectors});
    }
    return facets;
}

QList<SceneTerrainFacet> buildBeachFacets(const QList<QPointF> &shore, const QList<QPointF> &grass)
{
    QList<SceneTerrainFacet> facets;
    const int n = int(shore.size());
    const int m = int(grass.size());
    if (n == 0 || m == 0) {
        return facets;
    }
    for (int i = 0; i < kSectors; ++i) {
        // Runs forward along the shore and back along the grass so that the outline does not cross
        // itself. The grass corners are the ones buildFacets picks, so beach and grass facets
        // share their edges.
        facets.append({{shore[sector(i, n)], shore[sector(i + 1, n)], grass[sector(i + 1, m)], grass[sector(i, m)]}, i});
    }
    return facets;
}

QList<QPainterPath> buildTerraces(const Placement &m, const SceneTerrainSeed &seed)
{
    // Moves a single corner of the first terrace: a variant of 3 leaves it 0.25 of the height
    // above the centre, and 5 raises it to 0.266.
    const int t = seed.variantFor(u"terrace-offset", 7);
    const double cx = m.cx, cy = m.cy, w = m.w, h = m.h;
    return {
        polygonPath({{cx - 0.31 * w, cy - 0.13 * h},
                     {cx - 0.2 * w, cy - (0.25 + 0.008 * (t - 3)) * h},
                     {cx - 0.01 * w, cy - 0.23 * h},
                     {cx + 0.04 * w, cy - 0.08 * h},
                     {cx - 0.12 * w, cy - 0.015 * h}}),
        polygonPath({{cx + 0.12 * w, cy + 0.03 * h},
                     {cx + 0.27 * w, cy - 0.04 * h},
                     {cx + 0.34 * w, cy + 0.11 * h},
                     {cx + 0.22 * w, cy + 0.2 * h},
                     {cx + 0.08 * w, cy + 0.14 * h}}),
    };
}

QList<QPainterPath> buildTrails(const Placement &m, const SceneTerrainSeed &seed)
{
    const int t = seed.variantFor(u"trail-bend", 9);
    const double cx = m.cx, cy = m.cy, w = m.w, h = m.h;
    QPainterPath first(QPointF(cx - 0.025 * w, cy + 0.33 * h));
    // The seed moves only the first control point, so the bend changes while both ends stay put; a
    // variant of 4 puts that point right below the centre.
    first.cubicTo(QPointF(cx + 0.006 * (t - 4) * w, cy + 0.23 * h), QPointF(cx - 0.07 * w, cy + 0.11 * h),
                  QPointF(cx - 0.02 * w, cy - 0.02 * h));
    QPainterPath second(QPointF(cx - 0.03 * w, cy + 0.08 * h));
    second.quadTo(QPointF(cx + 0.12 * w, cy + 0.02 * h), QPointF(cx + 0.23 * w, cy - 0.12 * h));
    return {first, second};
}

QList<SceneTerrainStone> buildDetailStones(const Placement &m, const SceneTerrainSeed &seed)
{
    QList<SceneTerrainStone> stones;
    for (int i = 0; i < 5; ++i) {
        const double ox = kStoneOffsets[i][0];
        const double oy = kStoneOffsets[i][1];
        SceneTerrainStone stone;
        // The offsets scale with the island but the jitter does not: it is at most 3.9 units
        // across and 1.6 down, whatever the island's size.
        stone.position =
            QPointF(ox * m.w + m.cx + double(mod(keyedHash(seed, QLatin1StringView("stone-x:"), i), 7) - 3) * 1.3,
                    oy * m.h + m.cy + double(mod(keyedHash(seed, QLatin1StringView("stone-y:"), i), 5) - 2) * 0.8);
        // The two lowest bits give 0 to 3 even for a negative hash, so the radius is 2.4, 3.0, 3.6
        // or 4.2.
        stone.radius = double(keyedHash(seed, QLatin1StringView("stone-r:"), i) & 3) * 0.6 + 2.4;
        stone.variant = int(mod(keyedHash(seed, QLatin1StringView("stone-v:"), i), 3));
        stones.append(stone);
    }
    return stones;
}

} // namespace

SceneTerrainGeometry::SceneTerrainGeometry(QPointF center, double islandWidth, double islandHeight,
                                           const SceneTerrainSeed &seed)
    : _center(center)
    , _width(islandWidth)
{
    const Placement m{center.x(), center.y(), islandWidth, islandHeight};
    _shoreRing = scaleRing(seed.shoreline(), m);
    // The vertical scale comes before the horizontal one. At their largest, 0.4 * 1.018 and 0.455
    // * 1.012 remain below the shore's 0.47 and 0.5, so each grass point stays nearer the centre
    // than its shore point. The rings must be filled before the paths and facets that read them.
    _grassRing = insetRing(seed.shoreline(), m, seed, 0.4, 0.455);
    _innerRing = insetRing(seed.shoreline(), m, seed, 0.205, 0.26, -0.025);
    _shorePath = polygonPath(_shoreRing);
    _grassPath = polygonPath(_grassRing);
    _innerPath = polygonPath(_innerRing);
    _facets = buildFacets(_grassRing, _innerRing, QPointF(m.cx - 0.025 * m.w, m.cy));
    _beachFacets = buildBeachFacets(_shoreRing, _grassRing);
    _terracePaths = buildTerraces(m, seed);
    _trailPaths = buildTrails(m, seed);
    _detailStones = buildDetailStones(m, seed);
}

QPainterPath SceneTerrainGeometry::expandedShallowPath(double factor) const
{
    QList<QPointF> ring;
    ring.reserve(_shoreRing.size());
    for (const QPointF &p : _shoreRing) {
        // Scales each point's distance from the centre, so the added band is wider where the coast
        // is farther out: with a factor of 1.1, a point 100 units away moves by 10 and one 50 away
        // by 5.
        ring.append(_center + (p - _center) * factor);
    }
    return polygonPath(ring);
}
