/*
 * Paints the sea in three independent layers: a base with two triangle meshes, the shallows around
 * the shore, and optional wave strokes. Each layer records pictures under keys built from canvas
 * size and palette revision, plus the seed where the shapes depend on it, and paints them through
 * rasters. Meshes and waves are computed from hashes of the seed, so the same island at the same
 * size gets the same water. The ambient clock only chooses a canvas offset. The moving layers
 * store the placement they painted at, and drawsAlikeAt() checks the current offset against it.
 */
#include "features/island_scene_model/game/layers/water_layer.h"

#include "features/island_scene_model/game/layers/scene_layer_paint.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"

#include <QPainter>

#include <array>
#include <cmath>
#include <numbers>

using namespace scene_paint;

namespace {

// Shared by the mesh grid and the wave count so that both switch together; a width of exactly 600
// already counts as wide.
constexpr double wideLayoutFrom = 600;

// The tag keeps mesh and wave hashes apart for the same seed: seed 7 gives "7:water:2:3" for row
// 2, column 3 and "7:wave:4" for wave 4. Any change to this text reshapes the water of every
// island.
QString hashText(std::int64_t seed, const char *tag, const QString &rest)
{
    return QString::number(seed) + QLatin1String(tag) + rest;
}

} // namespace

// --- WaterLayer ---

WaterLayer::WaterLayer(VantrelIslandGame &game)
    : IslandSceneLayer(game, IslandSceneLayerKind::water)
    , _base(game.pictureRegistry())
    , _meshPass0(game.pictureRegistry())
    , _meshPass1(game.pictureRegistry())
    , _baseRaster(&game.pictureRegistry(), &game.blits())
    , _meshRaster0(&game.pictureRegistry(), &game.blits())
    , _meshRaster1(&game.pictureRegistry(), &game.blits())
{
}

// Moves up to 4 sideways and 2.2 up or down. The two passes differ in period and phase, so they
// slide against each other instead of moving as one sheet. The vertical part runs at 0.74 of the
// horizontal rate, so a pass does not return to its start after one period. At t = 0, pass 0 is at
// (0, 2.2).
QPointF WaterLayer::drift(int pass, double t, bool motionAllowed)
{
    const double amplitude = motionAllowed ? 4.0 : 0.0;
    const double period = pass == 0 ? 13.0 : 19.0;
    const double c = 2 * std::numbers::pi * t / period;
    return QPointF(std::sin(1.7 * pass + c) * amplitude, std::cos(0.74 * c + pass) * amplitude * 0.55);
}

std::pair<int, int> WaterLayer::meshGrid(double width)
{
    return width < wideLayoutFrom ? std::pair{8, 12} : std::pair{10, 16};
}

// Builds a new list on each call, two paths per cell, row by row.
const QList<QPainterPath> WaterLayer::meshPaths() const
{
    QList<QPainterPath> paths;
    paths.reserve(_triangles.size());
    for (const Triangle &t : _triangles) paths.append(t.path);
    return paths;
}

void WaterLayer::render(QPainter &canvas)
{
    VantrelIslandGame &g = game();
    const QSizeF size = g.sceneCanvasSize();
    const int revision = g.visualPaletteRevision();
    // The seed is left out of this key because nothing in the base depends on the island. The
    // backdrop is stored inside the callback so that it changes together with the picture and not
    // with every frame.
    const ScenePictureCache::PicturePtr base = _base.resolve(scene_layers::signatureKey(size, revision), [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        fillRect(p, QRectF(QPointF(0, 0), size), g.visualPalette().deepWater);
        drawTonalBands(p, size);
        _baseBackdrop = g.backgroundColor();
    });
    // The sea is the frame's first layer, over the background in the colour its picture was
    // recorded with (a fade of the light moves the background before the picture follows).
    _baseRaster.setOpaqueBackdrop(_baseBackdrop);
    _baseRaster.paint(canvas, base);
    // Needed before the passes, since recordMesh() draws whatever triangles are there and the
    // picture would be kept under the new key.
    ensureMesh(size);
    const bool motion = g.motionPolicy().allowsAnimation();
    const std::int64_t seed = g.terrainSeed().seed();
    // Both passes draw the same triangles but have their own cache, raster and placement, because
    // their colours and offsets differ.
    for (int pass = 0; pass < 2; ++pass) {
        canvas.save();
        const QTransform device = canvas.deviceTransform();
        const QPointF offset = drift(pass, g.ambientClock(), motion);
        canvas.translate(offset);
        SceneLayerRaster &raster = pass == 0 ? _meshRaster0 : _meshRaster1;
        raster.paint(canvas, (pass == 0 ? _meshPass0 : _meshPass1).resolve(scene_layers::signatureKey(size, seed, revision, pass),
                    [&](QPainter &p) { recordMesh(p, pass); }));
        canvas.restore();
        _meshPlacements[std::size_t(pass)].record(device, offset, raster);
    }
}

bool WaterLayer::coversCanvasOpaquely() const
{
    return !movedByPresentation() && game().visualPalette().deepWater.alpha() == 255;
}

bool WaterLayer::drawsAlikeAt(double) const
{
    const bool motion = game().motionPolicy().allowsAnimation();
    const double clock = game().ambientClock();
    for (int pass = 0; pass < 2; ++pass) {
        // One pass that has moved too far is enough to need a new frame, even if the other has
        // not.
        if (!_meshPlacements[std::size_t(pass)].staysWithinAPixel(drift(pass, clock, motion))) {
            return false;
        }
    }
    return true;
}

void WaterLayer::drawTonalBands(QPainter &canvas, const QSizeF &size) const
{
    const SceneVisualPalette &palette = game().visualPalette();
    const double w = size.width();
    const double h = size.height();
    // Both bands begin and end 8% of the width outside the canvas to keep their round ends out of
    // sight. At 800 x 600 this one starts at x = -64, while its pen of 78 has caps with a radius
    // of only 39.
    QPainterPath upper(QPointF(-0.08 * w, 0.20 * h));
    upper.cubicTo(0.24 * w, 0.10 * h, 0.66 * w, 0.28 * h, 1.08 * w, 0.14 * h);
    strokePath(canvas, upper, pen(withAlpha(palette.facet(palette.deepWater, 0.06), 0.09), 0.13 * h, Qt::RoundCap));
    QPainterPath lower(QPointF(-0.08 * w, 0.79 * h));
    lower.cubicTo(0.28 * w, 0.68 * h, 0.70 * w, 0.86 * h, 1.08 * w, 0.72 * h);
    strokePath(canvas, lower, pen(withAlpha(palette.facet(palette.deepWater, -0.045), 0.08), 0.16 * h, Qt::RoundCap));
}

void WaterLayer::ensureMesh(const QSizeF &size)
{
    const std::int64_t seed = game().terrainSeed().seed();
    // The mesh pictures need no clearing after a rebuild, as size and seed are both part of their
    // keys.
    if (_meshSize == size && _meshSeed == seed) {
        return;
    }
    _meshSize = size;
    _meshSeed = seed;
    const auto [rows, columns] = meshGrid(size.width());
    const double cellWidth = size.width() / columns;
    const double cellHeight = size.height() / rows;
    QList<QList<QPointF>> points;
    // Runs one past the cell count in both directions, since 8 x 12 cells need 9 x 13 corners.
    // Cells share these corners, so the shifted mesh has no gaps between its triangles.
    for (int r = 0; r <= rows; ++r) {
        QList<QPointF> line;
        for (int c = 0; c <= columns; ++c) {
            const std::int64_t h =
                SceneTerrainSeed::stableHash(hashText(seed, ":water:", QString::number(r) + u':' + QString::number(c)));
            // The lowest hash byte shifts the corner sideways by at most 17% of a cell, the next
            // byte vertically by at most 15%. Two neighbours moving towards each other therefore
            // still keep their order, and no triangle turns over.
            line.append(QPointF(c * cellWidth + (double(h & 0xFF) / 255 - 0.5) * cellWidth * 0.34,
                                r * cellHeight + (double((h >> 8) & 0xFF) / 255 - 0.5) * cellHeight * 0.3));
        }
        points.append(line);
    }
    _triangles.clear();
    _triangles.reserve(rows * columns * 2);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // A cell's second triangle takes the next index, which is also that of the first
            // triangle in the cell to its right: 0 and 1, then 1 and 2. Both column counts, 12 and
            // 16, are multiples of four, so every row starts with the same colour.
            const int index = r * columns + c;
            _triangles.append({index, polygonPath({points[r][c], points[r][c + 1], points[r + 1][c]})});
            // Uses the same diagonal as the first triangle, from upper right to lower left, so the
            // two fill the cell exactly.
            _triangles.append({index + 1, polygonPath({points[r][c + 1], points[r + 1][c + 1], points[r + 1][c]})});
        }
    }
}

void WaterLayer::recordMesh(QPainter &canvas, int pass) const
{
    const SceneVisualPalette &palette = game().visualPalette();
    // The second pass is much fainter, so it varies the first without hiding it.
    const double alpha = pass == 0 ? 0.1 : 0.04;
    const std::array<QBrush, 4> paints{
        scene_layers::brush(withAlpha(palette.sea, alpha)),
        scene_layers::brush(withAlpha(palette.shallows, alpha)),
        scene_layers::brush(withAlpha(palette.facet(palette.sea, -0.032), alpha)),
        scene_layers::brush(withAlpha(palette.facet(palette.sea, 0.026), alpha)),
    };
    canvas.setRenderHint(QPainter::Antialiasing);
    // Without this the painter's pen would outline each triangle and the mesh would show as a wire
    // grid.
    canvas.setPen(Qt::NoPen);
    for (const Triangle &t : _triangles) {
        // Adding the pass moves the colours on by one, so that a triangle differs between the
        // passes: colour index 5 uses brush 1 in pass 0 and brush 2 in pass 1.
        canvas.setBrush(paints[std::size_t((pass + t.colorIndex) & 3)]);
        canvas.drawPath(t.path);
    }
}

void WaterLayer::onRemove()
{
    _base.clear();
    _meshPass0.clear();
    _meshPass1.clear();
    _baseRaster.clear();
    _meshRaster0.clear();
    _meshRaster1.clear();
    for (SceneRasterPlacement &placement : _meshPlacements) {
        placement.reset();
    }
    _triangles.clear();
    // Clearing the size along with the triangles matters: with the old size still stored,
    // ensureMesh() would return early and leave the mesh empty.
    _meshSize.reset();
}

// --- ShoreWaterLayer ---

ShoreWaterLayer::ShoreWaterLayer(VantrelIslandGame &game)
    : IslandSceneLayer(game, IslandSceneLayerKind::shoreWater)
    , _cache(game.pictureRegistry())
    , _raster(&game.pictureRegistry(), &game.blits())
{
}

void ShoreWaterLayer::render(QPainter &canvas)
{
    VantrelIslandGame &g = game();
    const QSizeF size = g.sceneCanvasSize();
    const std::int64_t seed = g.terrainSeed().seed();
    // This layer keeps its own geometry, built from the same mapper metrics and seed as the
    // terrain layer's, so the rings follow the same shoreline.
    if (!_terrain || _size != size || _seed != seed) {
        _size = size;
        _seed = seed;
        const IslandSceneMetrics metrics = g.coordinateMapper()->metrics();
        _terrain = std::make_unique<SceneTerrainGeometry>(metrics.center, metrics.width, metrics.height, g.terrainSeed());
    }
    _raster.paint(canvas, _cache.resolve(scene_layers::signatureKey(size, seed, g.visualPaletteRevision()), [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        const SceneColor shallows = g.visualPalette().shallows;
        // Pairs of expansion factor and alpha, from the outside in: the rings grow stronger
        // towards the shore, and only the innermost, at 1.11, falls below 1.15 and gets the wider
        // 1.8 pen.
        const std::array<std::pair<double, double>, 3> rings{{{1.3, 0.08}, {1.2, 0.12}, {1.11, 0.18}}};
        for (const auto &[factor, alpha] : rings) {
            strokePath(p, _terrain->expandedShallowPath(factor), pen(withAlpha(shallows, alpha), factor >= 1.15 ? 1.1 : 1.8));
        }
        // Filled after the rings, so its tint also lies over the innermost one, while those at 1.2
        // and 1.3 stay outside it.
        fillPath(p, _terrain->expandedShallowPath(1.14), withAlpha(shallows, 0.25));
    }));
}

void ShoreWaterLayer::onRemove()
{
    _cache.clear();
    _raster.clear();
    _terrain.reset();
    _size.reset();
}

// --- WaterWaveLayer ---

WaterWaveLayer::WaterWaveLayer(VantrelIslandGame &game)
    : IslandSceneLayer(game, IslandSceneLayerKind::waterWave)
    , _cache(game.pictureRegistry(), true)
    , _raster(&game.pictureRegistry(), &game.blits())
{
}

int WaterWaveLayer::waveCount(double width) { return width < wideLayoutFrom ? 10 : 18; }

// One full swing takes 2 pi / 0.42, about 15 units of t, and reaches 3.2 to each side.
double WaterWaveLayer::swayAt(double t, bool motionAllowed) { return motionAllowed ? std::sin(0.42 * t) * 3.2 : 0.0; }

void WaterWaveLayer::render(QPainter &canvas)
{
    VantrelIslandGame &g = game();
    // When optional details are off, the raster is given up and _drawn tells drawsAlikeAt() that
    // there is no placement worth comparing.
    if (!g.pictureRegistry().optionalDetailsEnabled()) {
        _raster.clear();
        _drawn = false;
        return;
    }
    _drawn = true;
    const QSizeF size = g.sceneCanvasSize();
    // Comes before the key is built because it updates _seed, which the key contains.
    ensureWaves(size);
    // Rises from 0 at a presentation scale of 1 to 1 at 1.35 and stays there; a scale of 1.175
    // gives 0.5.
    const double detail = std::clamp((g.localPresentationScale() - 1) / 0.35, 0.0, 1.0);
    canvas.save();
    const QTransform device = canvas.deviceTransform();
    const QPointF offset(swayAt(g.ambientClock(), g.motionPolicy().allowsAnimation()), 0);
    canvas.translate(offset);
    const std::uint64_t key =
        scene_layers::signatureKey(size, _seed, g.visualPaletteRevision(), int(g.renderProfile()));
    _raster.paint(canvas, _cache.resolve(key, [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        const SceneColor highlight = g.visualPalette().highlight;
        for (int i = 0; i < _waves.size(); ++i) {
            const Wave &wave = _waves[i];
            strokePath(p, wave.path, pen(withAlpha(highlight, wave.alpha), wave.width, Qt::RoundCap));
            // Even waves get a second, thinner stroke along the same path, which brightens their
            // middle. They are all 0.7 wide, so 42% would be 0.294 and the lower limit of 0.35
            // applies.
            if (detail > 0 && i % 2 == 0) {
                strokePath(p, wave.path,
                           pen(withAlpha(highlight, wave.alpha * 0.42 * detail), std::max(wave.width * 0.42, 0.35),
                               Qt::RoundCap));
            }
        }
    }));
    canvas.restore();
    _placement.record(device, offset, _raster);
}

bool WaterWaveLayer::drawsAlikeAt(double) const
{
    if (!_drawn) {
        // Not drawn last time; it is drawn again only once optional details come back, and
        // whatever brings them back asks for its own frame.
        return !game().pictureRegistry().optionalDetailsEnabled();
    }
    return _placement.staysWithinAPixel(QPointF(swayAt(game().ambientClock(), game().motionPolicy().allowsAnimation()), 0));
}

void WaterWaveLayer::ensureWaves(const QSizeF &size)
{
    const std::int64_t seed = game().terrainSeed().seed();
    if (_size == size && _seed == seed) {
        return;
    }
    // Drops the recorded strokes before _waves is refilled, as they show the old size or seed.
    _cache.clear();
    _size = size;
    _seed = seed;
    const int count = waveCount(size.width());
    _waves.clear();
    for (int i = 0; i < count; ++i) {
        _waves.append(waterWave(i, count, size));
    }
}

WaterWaveLayer::Wave WaterWaveLayer::waterWave(int i, int count, const QSizeF &size) const
{
    const double width = size.width();
    const double height = size.height();
    // One hash supplies all the random parts of a wave, each from its own bits: height jitter from
    // the lowest byte, then length, start and bend.
    const std::int64_t h = SceneTerrainSeed::stableHash(hashText(_seed, ":wave:", QString::number(i)));
    // Between 8% and 20% of the canvas width, so 80 to 200 on a canvas 1000 wide.
    const double length = (double((h >> 8) & 0xFF) / 255 * 0.12 + 0.08) * width;
    // A wave may start up to a quarter of its length left of the canvas or run out past the right
    // edge, so strokes do not all stop short of the sides.
    const double x0 = width * double((h >> 16) & 0xFF) / 255 - 0.25 * length;
    // The index spreads the waves evenly from 8% of the height downward, and the hash adds up to
    // 12 either way. With 10 waves, the last one lies around 85% of the height.
    const double y0 = height * (double(i) / count * 0.86 + 0.08) + (double(h & 0xFF) / 255 - 0.5) * 24;
    const double a = double((h >> 24) & 0x7F) / 127 * 4.5 + 2.5;
    QPainterPath path(QPointF(x0, y0));
    // One control point lies above the line and one below by the same amount, 2.5 to 7, which
    // bends the stroke into a flat S that ends at its starting height.
    path.cubicTo(x0 + 0.22 * length, y0 - a, x0 + 0.62 * length, y0 + a, x0 + length, y0);
    // Alpha cycles through 0.065, 0.077 and 0.089 and width alternates between 0.7 and 0.95, so
    // the combination repeats only after six waves.
    return Wave{path, 0.065 + 0.012 * (i % 3), 0.7 + 0.25 * (i & 1)};
}

void WaterWaveLayer::onRemove()
{
    _cache.clear();
    _raster.clear();
    _placement.reset();
    _drawn = false;
    _waves.clear();
    // Makes the next ensureWaves() compute the waves again, since the list has just been emptied.
    _size.reset();
}
