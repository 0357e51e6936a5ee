/*
 * Paints the placed objects in two passes that share one sorted list. The first replays a recorded
 * picture, found by a key over what it shows, with the dragged and hovered objects left out; the
 * second paints those two directly on top. The drag key set by applyDragPreview steers both passes
 * and also tells laysOnlyRasters whether the second one has work.
 */
#include "features/island_scene_model/game/layers/manual_object_layer.h"

#include "features/island_scene_model/game/layers/scene_layer_paint.h"
#include "features/island_scene_model/game/vantrel_island_game.h"

#include <QPainter>

ManualObjectLayer::ManualObjectLayer(VantrelIslandGame &game, const IslandSceneLayerInputs &inputs)
    : IslandSceneLayer(game, IslandSceneLayerKind::manualObject)
    , _renderData(inputs.manualRenderData)
    , _objectStateKey(inputs.objectStateKey)
    , _requestFollowUpFrame(inputs.requestFollowUpFrame)
    , _painter(game)
    , _cache(game.pictureRegistry())
    , _raster(&game.pictureRegistry(), &game.blits())
{
    // A preview set before the layers were composed.
    applyDragPreview(game.dragPreview());
}

void ManualObjectLayer::applyDragPreview(const std::optional<SceneObjectDragPreview> &preview)
{
    // Only the key is kept here; render reads the preview's point from the game on each call.
    _dragKey = preview ? std::optional(preview->target.key()) : std::nullopt;
}

void ManualObjectLayer::syncFromViewModel()
{
    if (!_removed && _requestFollowUpFrame) {
        _requestFollowUpFrame();
    }
}

void ManualObjectLayer::render(QPainter &canvas)
{
    VantrelIslandGame &g = game();
    const ManualSceneRenderDataPtr data = _renderData ? _renderData() : g.manualRenderData();
    if (!data) {
        return;
    }
    const std::optional<SceneObjectDragPreview> &preview = g.dragPreview();
    // This refers to a list inside the render data, which the local shared pointer keeps alive for
    // the whole call.
    const QList<SceneSortableObject> &order = data->sortedFor(preview);
    const std::optional<QString> &dragKey = _dragKey;
    const std::optional<QString> hoverKey =
        g.hoveredTarget() ? std::optional(g.hoveredTarget()->key()) : std::nullopt;
    const std::size_t stateKey = _objectStateKey ? _objectStateKey() : g.objectStateKey();
    // The drag and hover keys belong to the signature because they decide which objects the
    // picture omits, so starting or ending either one selects another picture. The preview's point
    // is not passed in. The has_value flags tell a missing key from an empty one.
    const std::uint64_t key = scene_layers::signatureKey(g.sceneCanvasSize(), data->staticSignature(),
                                                         g.visualPaletteRevision(), stateKey,
                                                         dragKey.value_or(QString()), dragKey.has_value(),
                                                         hoverKey.value_or(QString()), hoverKey.has_value());
    _raster.paint(canvas, _cache.resolve(key, [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        for (const SceneSortableObject &object : order) {
            const QString objectKey = sceneTargetKey(object.kind, object.id);
            // An empty optional differs from any string, so without a drag or hover nothing is
            // left out.
            if (objectKey != dragKey && objectKey != hoverKey) {
                _painter.paint(p, object, *data, false);
            }
        }
    }));
    canvas.setRenderHint(QPainter::Antialiasing);
    // Painted after the picture, so the dragged object covers the still ones whatever its depth.
    if (dragKey) {
        for (const SceneSortableObject &object : order) {
            if (sceneTargetKey(object.kind, object.id) == *dragKey) {
                _painter.paint(canvas, object, *data, true);
                break;
            }
        }
    }
    if (hoverKey) {
        for (const SceneSortableObject &object : order) {
            if (sceneTargetKey(object.kind, object.id) == *hoverKey) {
                _painter.paint(canvas, object, *data, false, true);
            }
        }
    }
}

bool ManualObjectLayer::laysOnlyRasters() const { return !_dragKey && !game().hoveredTarget(); }

bool ManualObjectLayer::drawsAlikeAt(double) const
{
    // The hovered object is drawn on the scene clock, but only moves where its motion is allowed.
    const std::optional<SceneHitTarget> &hovered = game().hoveredTarget();
    return !hovered || !game().motionPolicyForObject(hovered->kind, hovered->id).allowsAnimation();
}

void ManualObjectLayer::onRemove()
{
    // From here on syncFromViewModel requests no more frames.
    _removed = true;
    _cache.clear();
    _raster.clear();
}
