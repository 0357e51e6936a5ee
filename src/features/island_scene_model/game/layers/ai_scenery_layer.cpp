/*
 * Scatters small rocks, grass tufts and flowers over free ground and replays them as one recorded
 * picture. Each render first lets ensureItems compare a layout key; only a changed key drops the
 * old picture and places the items again. The picture is then resolved under that key together
 * with the palette revision and the weather, and recordItem does the drawing when a recording is
 * needed. Places and looks depend on the terrain seed and the candidate index, so an unchanged
 * layout gives the same items again.
 */
#include "features/island_scene_model/game/layers/ai_scenery_layer.h"

#include "features/island_scene_model/game/layers/scene_layer_paint.h"
#include "features/island_scene_model/game/vantrel_island_game.h"

#include <QPainter>

#include <cmath>

using namespace scene_paint;

namespace {

constexpr double itemClearance = 12; // half of the 24 px square an item needs

// Rectangles that merely touch do not overlap: a square ending at x = 100 passes beside an
// obstacle starting at 100. Unlike QRectF::intersects, a zero-size rectangle inside the other one
// still counts.
bool overlapsStrictly(const QRectF &a, const QRectF &b)
{
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

} // namespace

AISceneryLayer::AISceneryLayer(VantrelIslandGame &game)
    : IslandSceneLayer(game, IslandSceneLayerKind::aiScenery)
    , _cache(game.pictureRegistry(), true)
    , _raster(&game.pictureRegistry(), &game.blits())
{
}

void AISceneryLayer::render(QPainter &canvas)
{
    // This must run before the key is built, because it guarantees that _itemsKey holds a value.
    ensureItems();
    VantrelIslandGame &g = game();
    if (!g.pictureRegistry().optionalDetailsEnabled()) {
        _raster.clear();
        return;
    }
    // The size argument stays empty because the rounded canvas size is already part of _itemsKey.
    // A new palette or weather records the picture again but leaves the items where they are.
    const std::uint64_t key =
        scene_layers::signatureKey(QSizeF(), *_itemsKey, g.visualPaletteRevision(), g.viewModel()->weather);
    _raster.paint(canvas, _cache.resolve(key, [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        for (const Item &item : _items) {
            recordItem(p, item);
        }
    }));
}

void AISceneryLayer::ensureItems()
{
    VantrelIslandGame &g = game();
    const IslandSceneViewModel &model = *g.viewModel();
    const QSizeF size = g.sceneCanvasSize();
    // Sizes are rounded so that a change from 800.2 to 800.4 does not move the scenery. Objects
    // enter by count only, so a mere change of position is noticed through sceneVersion.
    const QString key = QStringList{model.islandId,
                                    QString::number(model.sceneVersion),
                                    QString::number(std::llround(size.width())),
                                    QString::number(std::llround(size.height())),
                                    QString::number(model.buildings.size()),
                                    QString::number(model.decorations.size()),
                                    QString::number(model.furniture.size()),
                                    QString::number(model.voiceRooms.size())}
                            .join(u':');
    if (_itemsKey == key) {
        return;
    }
    _cache.clear();
    _raster.clear();
    _itemsKey = key;
    _items.clear();

    QList<QRectF> obstacles;
    // An object without bounds blocks nothing. The margin adds to the item's own clearance: an
    // item centre keeps 10 + 12 = 22 px from a building's bounds along at least one axis, and 24
    // px from a voice room's.
    const auto block = [&](SceneObjectKind kind, const QString &id, double margin) {
        if (const auto bounds = g.boundsForTarget(SceneHitTarget{kind, id})) {
            obstacles.append(bounds->adjusted(-margin, -margin, margin, margin));
        }
    };
    for (const auto &b : model.buildings) block(SceneObjectKind::building, b.id, 10);
    for (const auto &d : model.decorations) block(SceneObjectKind::decoration, d.id, 10);
    for (const auto &f : model.furniture) block(SceneObjectKind::furniture, f.id, 10);
    for (const auto &r : model.voiceRooms) block(SceneObjectKind::voiceRoom, r.id, 12);

    const SceneCoordinateMapperPtr mapper = g.coordinateMapper();
    const QList<QPointF> candidates = g.terrainSeed().environmentCandidates();
    // Candidates are tried in their given order, so when more than maximumItems are free the
    // earlier ones win.
    for (int i = 0; i < candidates.size() && _items.size() < maximumItems; ++i) {
        const QPointF c = candidates[i];
        // Keeps the front middle open, in scene fractions: (0.6, 0.8) is skipped, while (0.75,
        // 0.8) is 0.25 from the middle and may be used.
        if (c.y() > 0.7 && std::abs(c.x() - 0.5) < 0.2) {
            continue;
        }
        const QPointF position = mapper->sceneToWorld(c.x(), c.y());
        const QRectF square(position.x() - itemClearance, position.y() - itemClearance, 2 * itemClearance,
                            2 * itemClearance);
        bool blocked = false;
        for (const QRectF &obstacle : std::as_const(obstacles)) {
            if (overlapsStrictly(square, obstacle)) {
                blocked = true;
                break;
            }
        }
        if (blocked) {
            continue;
        }
        const std::int64_t h = SceneTerrainSeed::stableHash(QString::number(g.terrainSeed().seed())
                                                            + QStringLiteral(":environment:") + QString::number(i));
        // Kind and scale come from the candidate index i, not from the place in _items, so a
        // blocked neighbour does not change how the others look. The scale cycles through 0.72,
        // 0.80, 0.88 and 0.96, and the remainder follows the order of ItemKind, so reordering that
        // enum changes what is drawn.
        _items.append(Item{position, ItemKind(h % 3), 0.72 + 0.08 * (i & 3), i});
    }
}

void AISceneryLayer::recordItem(QPainter &canvas, const Item &item) const
{
    const SceneVisualPalette &palette = game().visualPalette();
    const double x = item.position.x();
    const double y = item.position.y();
    const double a = item.scale;
    // Five blades fan out from the middle: the roots stand 3.4 px apart before scaling, and the
    // tips lean further outwards. Their heights above y are 8, 11, 14, 8 and 11 px times the
    // scale.
    const auto grass = [&] {
        for (int k = 0; k < 5; ++k) {
            const double baseX = x + (k - 2) * 3.4 * a;
            strokeLine(canvas, QPointF(baseX, y + 5), QPointF(baseX + (k - 2) * 1.3, y - (8 + 3 * (k % 3)) * a),
                       pen(k % 2 == 1 ? palette.grass : palette.grassShade, 2, Qt::RoundCap));
        }
    };
    switch (item.kind) {
    case ItemKind::rock: {
        const double w = 22 * a;
        const double h = 17 * a;
        fillEllipse(canvas, QPointF(x + 2, y + 0.36 * h), 1.08 * w, 0.3 * h, withAlpha(palette.shade, 0.12));
        fillPolygon(canvas,
                    {QPointF(x - 0.48 * w, y + 0.3 * h), QPointF(x - 0.22 * w, y - 0.35 * h),
                     QPointF(x + 0.18 * w, y - 0.5 * h), QPointF(x + 0.5 * w, y + 0.15 * h),
                     QPointF(x + 0.12 * w, y + 0.48 * h)},
                    palette.stone);
        // The shaded face shares three corners with the outline above and meets it at the centre;
        // if the outline's corners move, these must follow.
        fillPolygon(canvas,
                    {QPointF(x - 0.22 * w, y - 0.35 * h), QPointF(x + 0.18 * w, y - 0.5 * h), QPointF(x, y),
                     QPointF(x - 0.48 * w, y + 0.3 * h)},
                    withAlpha(palette.stoneShade, 0.68));
        // Every second candidate gets a smaller stone at the lower right, for variety without
        // another hash.
        if (item.candidate % 2 == 0) {
            const QPointF c(x + 0.38 * w, y + 0.24 * h);
            fillPolygon(canvas,
                        {QPointF(c.x() - 0.2 * w, c.y() + 0.12 * h), QPointF(c.x() - 0.08 * w, c.y() - 0.18 * h),
                         QPointF(c.x() + 0.16 * w, c.y() - 0.13 * h), QPointF(c.x() + 0.22 * w, c.y() + 0.14 * h)},
                        palette.stoneShade);
        }
        break;
    }
    case ItemKind::coastalGrass: grass(); break;
    case ItemKind::flower:
        // The grass goes first so that the diamond-shaped blossom lies over the blades.
        grass();
        fillPolygon(canvas,
                    {QPointF(x, y - 12 * a), QPointF(x + 5 * a, y - 8 * a), QPointF(x, y - 4 * a),
                     QPointF(x - 5 * a, y - 8 * a)},
                    item.candidate % 2 == 1 ? palette.warmLight : palette.accent);
        break;
    }
}

void AISceneryLayer::onRemove()
{
    // The items and their key stay, so a later render with the same layout only has to record the
    // picture again.
    _cache.clear();
    _raster.clear();
}
