/*
 * Draws the island as two recorded pictures, a static one for the land and one for the foam, each
 * laid on the canvas through its own raster. Every render first brings the terrain geometry up to
 * date with the canvas size and seed, because both recordings read it. Keys made from size, seed
 * and palette revision decide which recording is used. The ambient clock moves only the foam, by
 * shifting the canvas before its raster is painted. The placement stored at that moment is what
 * drawsAlikeAt() later compares with the current sway.
 */
#include "features/island_scene_model/game/layers/terrain_layer.h"

#include "features/island_scene_model/game/layers/scene_layer_paint.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

using namespace scene_paint;

namespace {

// Takes the last place in the foam key, where the static key has the render profile. Being
// constant, it lets the foam picture outlive a change of profile.
constexpr int foamSignature = 2;

} // namespace

TerrainLayer::TerrainLayer(VantrelIslandGame &game)
    : IslandSceneLayer(game, IslandSceneLayerKind::terrain)
    , _static(game.pictureRegistry())
    , _foam(game.pictureRegistry())
    , _staticRaster(&game.pictureRegistry(), &game.blits())
    , _foamRaster(&game.pictureRegistry(), &game.blits())
{
    // The land is opaque: the sea, the shallows and the waves below it need not be laid there.
    _staticRaster.setHidesBelow(true);
}

// A sine of period 13 and amplitude 0.8: at t = 3.25, a quarter period, the foam is 0.8 to the
// right, and at t = 9.75 it is 0.8 to the left.
double TerrainLayer::foamSwayAt(double t, bool motionAllowed)
{
    return motionAllowed ? std::sin(2 * std::numbers::pi * t / 13) * 0.8 : 0.0;
}

// An island 800 wide gets 9.6 and 3.2. At 300 the raw 3.6 and 1.2 are raised to 5 and 1.4, and at
// 2000 the raw 24 and 8 are cut to 12 and 4.
std::pair<double, double> TerrainLayer::trailWidths(double islandWidth)
{
    return {std::clamp(0.012 * islandWidth, 5.0, 12.0), std::clamp(0.004 * islandWidth, 1.4, 4.0)};
}

bool TerrainLayer::hasCliffFace(QPointF p, QPointF q, QPointF center) { return (p.y() + q.y()) / 2 >= center.y(); }

void TerrainLayer::resolveGeometry()
{
    VantrelIslandGame &g = game();
    const QSizeF size = g.sceneCanvasSize();
    const std::int64_t seed = g.terrainSeed().seed();
    // The pointer is tested too because onRemove() drops the geometry but leaves _seed as it was,
    // so an equal seed alone does not prove that there is anything to reuse.
    if (_terrain && _size == size && _seed == seed) {
        return;
    }
    _size = size;
    _seed = seed;
    const IslandSceneMetrics metrics = g.coordinateMapper()->metrics();
    _terrain = std::make_unique<SceneTerrainGeometry>(metrics.center, metrics.width, metrics.height, g.terrainSeed());
    // The recorded land shows the geometry that has just been replaced.
    _static.clear();
}

void TerrainLayer::render(QPainter &canvas)
{
    // Must come first: it fills _size and _seed for the keys below and _terrain for the recording
    // callbacks, which dereference them unchecked.
    resolveGeometry();
    VantrelIslandGame &g = game();
    const int revision = g.visualPaletteRevision();
    _staticRaster.paint(canvas, _static.resolve(scene_layers::signatureKey(*_size, _seed, revision, int(g.renderProfile())),
                  [&](QPainter &p) { recordStaticTerrain(p); }));
    canvas.save();
    // Taken before the translation, so that the placement receives the unswayed transform and the
    // sway as separate values.
    const QTransform device = canvas.deviceTransform();
    const QPointF offset(foamSwayAt(g.ambientClock(), g.motionPolicy().allowsAnimation()), 0);
    canvas.translate(offset);
    _foamRaster.paint(canvas, _foam.resolve(scene_layers::signatureKey(*_size, _seed, revision, foamSignature),
                [&](QPainter &p) { recordFoam(p); }));
    canvas.restore();
    _foamPlacement.record(device, offset, _foamRaster);
}

bool TerrainLayer::drawsAlikeAt(double) const
{
    // Has to use the same sway formula and inputs as render(), or the comparison with the recorded
    // placement would mean nothing.
    return _foamPlacement.staysWithinAPixel(QPointF(foamSwayAt(game().ambientClock(), game().motionPolicy().allowsAnimation()), 0));
}

void TerrainLayer::recordStaticTerrain(QPainter &canvas) const
{
    canvas.setRenderHint(QPainter::Antialiasing);
    const SceneVisualPalette &palette = game().visualPalette();
    const SceneTerrainGeometry &t = *_terrain;
    // Two shifted copies of the shore make the shadow. It is deepest where they overlap and fades
    // to a single layer at the outer rim.
    fillPath(canvas, t.shorePath().translated(5, 13), withAlpha(palette.shade, 0.11));
    fillPath(canvas, t.shorePath().translated(1, 7), withAlpha(palette.shade, 0.12));
    // The cliffs go below the sand, which then covers whatever part of them reaches inside the
    // shoreline and leaves the hanging part visible.
    drawCliffFaces(canvas);
    fillPath(canvas, t.shorePath(), palette.sand);
    static constexpr std::array<double, 4> beachTones{0.035, -0.028, 0.018, -0.012};
    for (const SceneTerrainFacet &facet : t.beachFacets()) {
        // The mask keeps the tone index within 0 to 3 even for a negative facet index: 6 gives 2,
        // and -1 gives 3.
        fillPath(canvas, polygonPath(facet.points),
                 withAlpha(palette.facet(palette.sand, beachTones[std::size_t(facet.index & 3)]), 0.66));
    }
    fillPath(canvas, t.grassPath(), palette.grass);
    static constexpr std::array<double, 5> grassTones{0.038, -0.034, 0.021, -0.018, 0.0};
    // The facet with the highest index is based on the shaded grass colour. With no facets this is
    // -1, and the loop does not run.
    const int lastFacet = int(t.facets().size()) - 1;
    for (const SceneTerrainFacet &facet : t.facets()) {
        const SceneColor base = facet.index == lastFacet ? palette.grassShade : palette.grass;
        // The remainder is taken twice because C++ lets it be negative: for index -1 the first
        // gives -1, adding 5 gives 4, and the last tone is used instead of reading before the
        // array.
        fillPath(canvas, polygonPath(facet.points),
                 withAlpha(palette.facet(base, grassTones[std::size_t(((facet.index % 5) + 5) % 5)]), 0.62));
    }
    drawTerraces(canvas);
    drawTrails(canvas);
    drawGroundDetails(canvas);
    // Outlines come last so that the translucent facets and the details do not paint over them.
    strokePath(canvas, t.grassPath(), pen(withAlpha(palette.grassShade, 0.34), 1.2));
    strokePath(canvas, t.shorePath(), pen(withAlpha(palette.shallows, 0.36), 1.1));
}

void TerrainLayer::drawCliffFaces(QPainter &canvas) const
{
    const SceneVisualPalette &palette = game().visualPalette();
    const QList<QPointF> &ring = _terrain->shoreRing();
    const QPointF center = _terrain->center();
    const qsizetype n = ring.size();
    const SceneColor cliff = palette.trail;
    const SceneColor shadedCliff = lerp(cliff, palette.shade, 0.08);
    const QPen edge = pen(withAlpha(lerp(cliff, white, 0.12), 0.45), 0.8);
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF p = ring[i];
        // The index wraps, so the last point joins the first and the ring closes. An empty ring
        // never gets here, which also avoids a remainder by zero.
        const QPointF q = ring[(i + 1) % n];
        if (!hasCliffFace(p, q, center)) {
            continue;
        }
        // Depths run 7, 8, 9 and repeat along the ring, which makes the lower edge uneven. The
        // light line below sits at 36% of the depth, 2.88 under the shore for a depth of 8.
        const double depth = 7 + double(i % 3);
        fillPolygon(canvas, {p, q, q + QPointF(0, depth), p + QPointF(0, depth)}, i % 2 == 0 ? cliff : shadedCliff);
        strokeLine(canvas, QPointF(p.x(), p.y() + 0.36 * depth), QPointF(q.x(), q.y() + 0.36 * depth), edge);
    }
}

void TerrainLayer::drawTerraces(QPainter &canvas) const
{
    const SceneVisualPalette &palette = game().visualPalette();
    const QList<QPainterPath> &terraces = _terrain->terracePaths();
    const QPen rim = pen(withAlpha(lerp(palette.grass, white, 0.14), 0.32), 1.0);
    for (qsizetype k = 0; k < terraces.size(); ++k) {
        const bool odd = k % 2 == 1;
        // The same outline moved down 3.4 goes first, so that after the terrace covers it only a
        // strip under the lower edge remains as its shadow.
        fillPath(canvas, terraces[k].translated(0, 3.4), withAlpha(palette.grassShade, 0.34));
        fillPath(canvas, terraces[k],
                 withAlpha(palette.facet(odd ? palette.grassShade : palette.grass, odd ? 0.032 : 0.048), 0.7));
        strokePath(canvas, terraces[k], rim);
    }
}

void TerrainLayer::drawTrails(QPainter &canvas) const
{
    const SceneVisualPalette &palette = game().visualPalette();
    const auto [outer, inner] = trailWidths(_terrain->width());
    const QPen bed = pen(withAlpha(palette.sand, 0.23), outer, Qt::RoundCap);
    const QPen light = pen(withAlpha(lerp(palette.sand, white, 0.08), 0.24), inner, Qt::RoundCap);
    for (const QPainterPath &trail : _terrain->trailPaths()) {
        // The wide stroke goes first and the narrow one on top, leaving a darker or lighter margin
        // on both sides of the trail's middle.
        strokePath(canvas, trail, bed);
        strokePath(canvas, trail, light);
    }
}

void TerrainLayer::drawGroundDetails(QPainter &canvas) const
{
    const SceneVisualPalette &palette = game().visualPalette();
    const double opacity = game().sceneFineDetailOpacity();
    const QPen ridge = pen(withAlpha(lerp(palette.stone, white, 0.16), 0.5), 0.8);
    const QPen tuft = pen(withAlpha(palette.grassShade, 0.34 * opacity), 0.65, Qt::RoundCap);
    const QList<SceneTerrainStone> &stones = _terrain->detailStones();
    for (qsizetype i = 0; i < stones.size(); ++i) {
        const double x = stones[i].position.x();
        const double y = stones[i].position.y();
        const double r = stones[i].radius;
        // The upper two corners are named because the ridge line joins them again. For a stone of
        // radius 10 at (100, 100) they are (95.8, 93) and (103.2, 90).
        const QPointF second(x - 0.42 * r, y - 0.7 * r);
        const QPointF third(x + 0.32 * r, y - r);
        fillPolygon(canvas, {QPointF(x - r, y + 0.25 * r), second, third, QPointF(x + r, y + 0.1 * r), QPointF(x + 0.2 * r, y + 0.7 * r)},
                    stones[i].variant % 2 == 1 ? withAlpha(palette.stoneShade, 0.58) : withAlpha(palette.stone, 0.72));
        strokeLine(canvas, second, third, ridge);
        // Every second stone gets a tuft of two blades to its right, starting at 1.35 radii from
        // its centre and so clear of the stone's own right corner at one radius.
        if (opacity > 0 && i % 2 == 0) {
            const QPointF b(x + 1.35 * r, y + 0.5 * r);
            strokeLine(canvas, b, QPointF(b.x() - 0.2 * r, b.y() - 0.9 * r), tuft);
            strokeLine(canvas, QPointF(b.x() + 0.28 * r, b.y()), QPointF(b.x() + 0.52 * r, b.y() - 0.72 * r), tuft);
        }
    }
}

void TerrainLayer::recordFoam(QPainter &canvas) const
{
    canvas.setRenderHint(QPainter::Antialiasing);
    const QPen foam = pen(withAlpha(game().visualPalette().highlight, 0.5), 1.25, Qt::RoundCap);
    const QList<QPointF> &ring = _terrain->shoreRing();
    const QPointF c = _terrain->center();
    // Moves a shore point outward by 3.9% of its distance from the centre: one 200 away ends up
    // 207.8 away, just off the beach.
    const auto scaled = [c](QPointF p) { return c + (p - c) * 1.039; };
    const qsizetype n = ring.size();
    // Only every second edge carries an arc, and each arc stops at 70% of its edge, so the foam
    // reads as separate strokes with gaps.
    for (qsizetype i = 0; i < n; i += 2) {
        const QPointF p = scaled(ring[i]);
        const QPointF q = scaled(ring[(i + 1) % n]);
        const QPointF m = p + (q - p) * 0.7;
        const QPointF k = p + (m - p) * 0.52;
        QPainterPath arc(p);
        // The control point starts at about 36% of the edge and is pushed at a right angle to the
        // line from the centre to p, by 1.8% of that distance. For p 200 to the right of the
        // centre, that is 3.6 downward.
        arc.quadTo(QPointF(k.x() + (c.y() - p.y()) * 0.018, k.y() + (p.x() - c.x()) * 0.018), m);
        strokePath(canvas, arc, foam);
    }
}

// Resetting _terrain and _size is what makes the next render rebuild the geometry, and resetting
// the placement drops the position of a raster that is gone.
void TerrainLayer::onRemove()
{
    _static.clear();
    _foam.clear();
    _staticRaster.clear();
    _foamRaster.clear();
    _foamPlacement.reset();
    _terrain.reset();
    _size.reset();
}
