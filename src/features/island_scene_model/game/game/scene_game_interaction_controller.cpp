// Geometry and interaction state of VantrelIslandGame: target bounds and anchors, the drag
// preview and position, hover, the index keys and gesture cancellation.

#include "features/island_scene_model/game/systems/scene_object_geometry.h"
#include "features/island_scene_model/game/vantrel_island_game.h"

#include <utility>

// Resolves the target's bounds from the view model, then shifts them if this same target is being
// dragged. Without an anchor the unshifted bounds are returned.
std::optional<QRectF> VantrelIslandGame::boundsForTarget(const std::optional<SceneHitTarget> &target)
{
    if (!target) {
        return std::nullopt;
    }
    const SceneCoordinateMapperPtr mapper = coordinateMapper();
    const std::optional<QRectF> bounds = SceneTargetBoundsResolver(*_viewModel, *mapper).resolve(target);
    if (!bounds || !_dragPreview || !(_dragPreview->target == *target)) {
        return bounds;
    }
    const std::optional<QPointF> anchor = worldAnchorForTarget(*target);
    if (!anchor) {
        return bounds;
    }
    // Moving by the difference of the two world points keeps the rectangle's offset from its
    // anchor. If the anchor is at (100, 50) and the preview maps to (130, 40), the bounds move by
    // (30, -10).
    return bounds->translated(mapper->sceneToWorld(_dragPreview->x, _dragPreview->y) - *anchor);
}

// Works out where the target's bounds would be if it stood at the given point. The shift starts
// from the view model's position, so a running drag preview has no effect. Unlike boundsForTarget,
// it gives nothing when the position is unknown.
std::optional<QRectF> VantrelIslandGame::boundsForTargetAt(const SceneHitTarget &target, IslandSceneGridPoint point)
{
    const SceneCoordinateMapperPtr mapper = coordinateMapper();
    const SceneTargetBoundsResolver resolver(*_viewModel, *mapper);
    const std::optional<QRectF> bounds = resolver.resolve(target);
    const std::optional<IslandSceneGridPoint> position = resolver.positionOf(target);
    if (!bounds || !position) {
        return std::nullopt;
    }
    return bounds->translated(mapper->sceneToWorld(point.x, point.y) - mapper->sceneToWorld(position->x, position->y));
}

// Uses the view model's position and not the preview's. boundsForTarget relies on this to measure
// how far a drag has moved the object.
std::optional<QPointF> VantrelIslandGame::worldAnchorForTarget(const SceneHitTarget &target)
{
    const SceneCoordinateMapperPtr mapper = coordinateMapper();
    const auto position = SceneTargetBoundsResolver(*_viewModel, *mapper).positionOf(target);
    if (!position) {
        return std::nullopt;
    }
    return mapper->sceneToWorld(position->x, position->y);
}

// Kind and id must both match, so an object of another kind with the same id gets no transient
// position.
std::optional<IslandSceneGridPoint> VantrelIslandGame::transientPositionFor(SceneObjectKind kind, const QString &id) const
{
    if (_dragPreview && _dragPreview->target.kind == kind && _dragPreview->target.id == id) {
        return IslandSceneGridPoint{_dragPreview->x, _dragPreview->y};
    }
    return std::nullopt;
}

bool VantrelIslandGame::setDragPreview(const SceneObjectDragPreview &preview)
{
    // An unchanged preview ends here, which spares the layers a needless road replan; the result
    // tells whether anything changed.
    if (_dragPreview && _dragPreview->sameAs(preview)) {
        return false;
    }
    // The new preview is stored before the layers are told, because applyDragPreviewToLayers reads
    // the new state from the member and gets the old one as its argument.
    std::optional<SceneObjectDragPreview> previous = std::exchange(_dragPreview, preview);
    applyDragPreviewToLayers(previous);
    return true;
}

bool VantrelIslandGame::clearDragPreview()
{
    if (!_dragPreview) {
        return false;
    }
    // The old preview is kept for the call below: once the member is empty, it alone shows that a
    // building's drag has ended.
    std::optional<SceneObjectDragPreview> previous = std::exchange(_dragPreview, std::nullopt);
    applyDragPreviewToLayers(previous);
    return true;
}

// The roads are replanned when a building's preview starts, moves or ends; also when a
// building's preview is replaced by another object's, which would otherwise leave its roads at
// the building's last preview point.
void VantrelIslandGame::applyDragPreviewToLayers(const std::optional<SceneObjectDragPreview> &previous)
{
    const auto isBuilding = [](const std::optional<SceneObjectDragPreview> &p) {
        return p && p->target.kind == SceneObjectKind::building;
    };
    if (isBuilding(_dragPreview) || isBuilding(previous)) {
        if (IslandSceneLayer *roads = layer(IslandSceneLayerKind::buildingRoad)) {
            roads->invalidateLayout();
        }
    }
    if (IslandSceneLayer *objects = layer(IslandSceneLayerKind::manualObject)) {
        // Passed on for every kind of object, and also when empty, so that the layer learns of the
        // end of a drag.
        objects->applyDragPreview(_dragPreview);
    }
}

void VantrelIslandGame::setHoveredTarget(std::optional<SceneHitTarget> target)
{
    // A target that is not interactive counts as no target, so it also clears the earlier hover
    // instead of leaving it in place.
    if (target && !isTargetInteractive(target->kind, target->id)) {
        target.reset();
    }
    _hovered = std::move(target);
}

// Fills in only the keys that are missing and keeps the others until dropInteractionIndices clears
// them. The hit key includes the interaction input and mode, while the walkability key needs just
// the scene and the canvas size, such as 1280x800.
bool VantrelIslandGame::ensureInteractionIndices()
{
    const QSizeF canvas = sceneCanvasSize();
    const QString sizeKey = QString::number(canvas.width()) + u'x' + QString::number(canvas.height());
    if (!_hitIndexKey) {
        _hitIndexKey = _signatures.scene + u'|' + _signatures.interactionInput + u'|'
                       + QString::number(int(_interactionMode)) + u'|' + sizeKey;
    }
    if (!_walkabilityIndexKey) {
        _walkabilityIndexKey = _signatures.scene + u'|' + sizeKey;
    }
    return true;
}

void VantrelIslandGame::dropInteractionIndices()
{
    _hitIndexKey.reset();
    _walkabilityIndexKey.reset();
}

// Nothing is torn down here; the counter only goes up. updateScene calls this when the interaction
// input or mode changes.
void VantrelIslandGame::cancelPendingGestures() { ++_gestureCancellations; }
