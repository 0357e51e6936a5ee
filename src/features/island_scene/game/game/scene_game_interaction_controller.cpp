// Geometry and interaction state of VantrelIslandGame: target bounds and anchors, the drag
// position, hover, the index keys and gesture cancellation.

#include "features/island_scene/game/systems/scene_object_geometry.h"
#include "features/island_scene/game/vantrel_island_game.h"

// Places scene objects in world coordinates and keeps the state of hovering, dragging and index
// keys. An object's bounds come from the view model; while it is dragged they are shifted by the
// distance from its model anchor to the drag position, so its shape is never resolved a second
// time. The index keys are filled in on demand and then kept, so a change of scene, mode or canvas
// size shows in them only once they have been dropped.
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
    return bounds->translated(mapper->sceneToWorld(_dragPreview->x, _dragPreview->y) - *anchor);
}

// Bounds as if the object stood at the given point; a running drag plays no part. If its own
// position maps to (100, 50) and the point to (130, 40), the bounds move by (30, -10).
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

// Taken from the view model, so it stays put during a drag; boundsForTarget relies on that to
// measure the shift.
std::optional<QPointF> VantrelIslandGame::worldAnchorForTarget(const SceneHitTarget &target)
{
    const SceneCoordinateMapperPtr mapper = coordinateMapper();
    const auto position = SceneTargetBoundsResolver(*_viewModel, *mapper).positionOf(target);
    if (!position) {
        return std::nullopt;
    }
    return mapper->sceneToWorld(position->x, position->y);
}

std::optional<IslandSceneGridPoint> VantrelIslandGame::transientPositionFor(SceneObjectKind kind, const QString &id) const
{
    // Kind and id must both match. The preview's valid flag is not asked, so a position where the
    // object may not land is returned too.
    if (_dragPreview && _dragPreview->target.kind == kind && _dragPreview->target.id == id) {
        return IslandSceneGridPoint{_dragPreview->x, _dragPreview->y};
    }
    return std::nullopt;
}

void VantrelIslandGame::setHoveredTarget(std::optional<SceneHitTarget> target)
{
    // A target that is not interactive clears the hover instead of leaving the previous one in
    // place.
    if (target && !isTargetInteractive(target->kind, target->id)) {
        target.reset();
    }
    _hovered = std::move(target);
}

bool VantrelIslandGame::ensureInteractionIndices()
{
    const QSizeF canvas = sceneCanvasSize();
    const QString sizeKey = QString::number(canvas.width()) + u'x' + QString::number(canvas.height());
    if (!_hitIndexKey) {
        _hitIndexKey = _signatures.scene + u'|' + _signatures.interactionInput + u'|'
                       + QString::number(int(_interactionMode)) + u'|' + sizeKey;
    }
    // Built without the interaction mode and input, which the hit key above includes.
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

// Only raises a count; a holder of an earlier value can tell by comparison that a cancellation
// came in between.
void VantrelIslandGame::cancelPendingGestures() { ++_gestureCancellations; }
