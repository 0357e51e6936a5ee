/*
 * Plans footpaths between buildings and paints them from one recorded picture. Invalidation sets a
 * dirty flag and raises a revision; the next render replans in ensureGeometry and resolves the
 * picture under a key holding that revision. Planning follows a building while it is dragged, and
 * the planner's candidate cache is kept as long as the island and scene version stay the same.
 */
#include "features/island_scene_model/game/layers/building_road_layer.h"

#include "features/island_scene_model/game/layers/scene_layer_paint.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene_model/runtime/visuals/scene_terrain_seed.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace scene_paint;

BuildingRoadLayer::BuildingRoadLayer(VantrelIslandGame &game)
    : IslandSceneLayer(game, IslandSceneLayerKind::buildingRoad)
    , _cache(game.pictureRegistry())
    , _raster(&game.pictureRegistry(), &game.blits())
{
}

void BuildingRoadLayer::invalidate()
{
    _dirty = true;
    // The revision is part of the picture key, so a picture of the old roads cannot match again.
    ++_revision;
    _cache.clear();
}

void BuildingRoadLayer::onGameResize(const QSizeF &size)
{
    IslandSceneLayer::onGameResize(size);
    // No size is stored at first, so the first call always invalidates; repeated calls with the
    // same size keep the roads.
    if (_lastGameSize != size) {
        _lastGameSize = size;
        invalidate();
    }
}

void BuildingRoadLayer::render(QPainter &canvas)
{
    VantrelIslandGame &g = game();
    // With fewer than two buildings there is nothing to join. Returning before ensureGeometry
    // leaves the dirty flag set, so the planning still happens once a second building is there.
    if (g.viewModel()->buildings.size() < 2) {
        _raster.clear();
        return;
    }
    ensureGeometry();
    if (_roads.isEmpty()) {
        _raster.clear();
        return;
    }
    const std::uint64_t key =
        scene_layers::signatureKey(QSizeF(), _revision, g.visualPaletteRevision(), int(g.renderProfile()));
    _raster.paint(canvas, _cache.resolve(key, [&](QPainter &p) { recordRoads(p); }));
}

void BuildingRoadLayer::ensureGeometry()
{
    if (!_dirty) {
        return;
    }
    _dirty = false;
    VantrelIslandGame &g = game();
    const IslandSceneViewModel &model = *g.viewModel();
    const std::pair<QString, qint64> identity{model.islandId, qint64(model.sceneVersion)};
    // Candidates belong to one island and scene version. During a drag both stay the same, so each
    // replanning passes the same cache to the planner.
    if (_plannedFor != identity) {
        _candidates.clear();
        _plannedFor = identity;
    }
    QList<SceneBuildingRoadNode> nodes;
    nodes.reserve(model.buildings.size());
    for (const IslandSceneBuilding &b : model.buildings) {
        SceneBuildingRoadNode node{b.id, b.x, b.y};
        // A dragged building is planned at its preview position, so its roads follow it before the
        // model changes.
        if (const auto moved = g.transientPositionFor(SceneObjectKind::building, b.id)) {
            node.x = moved->x;
            node.y = moved->y;
        }
        nodes.append(node);
    }
    const SceneCoordinateMapperPtr mapper = g.coordinateMapper();
    _roads.clear();
    for (const SceneBuildingRoadConnection &connection : SceneBuildingRoadPlanner::connect(nodes, _candidates)) {
        _roads.append(pointsFor(connection, *mapper));
    }
}

QList<QPointF> BuildingRoadLayer::pointsFor(const SceneBuildingRoadConnection &connection,
                                            const SceneCoordinateMapper &mapper)
{
    const QPointF a = mapper.sceneToWorld(connection.from.x, connection.from.y);
    const QPointF b = mapper.sceneToWorld(connection.to.x, connection.to.y);
    const QPointF d = b - a;
    const double length = std::hypot(d.x(), d.y());
    // Ends less than 1 px apart are joined directly, which avoids dividing by a length near zero;
    // the negated test also catches NaN.
    if (!(length >= 1)) {
        return {a, b};
    }
    const QPointF normal(-d.y() / length, d.x() / length);
    // The side of the bend depends on the two ids and their order, not on positions, so a road
    // does not flip while a building is dragged.
    const std::int64_t h = SceneTerrainSeed::stableHash(connection.from.id + u':' + connection.to.id);
    double bend = std::min(length * 0.055, 12.0);
    if (h % 2 == 1) {
        bend = -bend;
    }
    // For a road from (0, 0) to (100, 0) the bend is 5.5, and a positive one gives (34, 5.5) and
    // (68, -2.475) between the ends. The second point swings back by less than half, which makes
    // the S shape. From about 218 px on, the bend stays at 12.
    return {a, a + 0.34 * d + bend * normal, a + 0.68 * d - 0.45 * bend * normal, b};
}

void BuildingRoadLayer::recordRoads(QPainter &canvas) const
{
    canvas.setRenderHint(QPainter::Antialiasing);
    const SceneVisualPalette &palette = game().visualPalette();
    const QPen shadow = pen(withAlpha(palette.shade, 0.14), 13, Qt::RoundCap, Qt::RoundJoin);
    const QPen bed = pen(withAlpha(palette.sand, 0.78), 10, Qt::RoundCap, Qt::RoundJoin);
    const QPen centre = pen(withAlpha(palette.wall, 0.42), 4, Qt::RoundCap, Qt::RoundJoin);
    for (const QList<QPointF> &road : _roads) {
        QPainterPath path;
        if (!road.isEmpty()) {
            path.moveTo(road.first());
            for (qsizetype i = 1; i < road.size(); ++i) path.lineTo(road[i]);
        }
        canvas.save();
        // Only the shadow is shifted, by 3 px downwards; the restore brings the bed and centre
        // strokes back onto the true path.
        canvas.translate(0, 3);
        strokePath(canvas, path, shadow);
        canvas.restore();
        strokePath(canvas, path, bed);
        strokePath(canvas, path, centre);
    }
}

void BuildingRoadLayer::onRemove()
{
    _candidates.clear();
    _cache.clear();
    _raster.clear();
    _roads.clear();
}
