/*
 * Turns an object's scene position, size and rotation into an axis-aligned box on the canvas. The
 * resolver finds an item by kind and id in the view model, takes its size from the visual registry
 * and passes both to sceneAnchoredObjectBounds, the one place where the box is computed. It holds
 * only references, so the model and the mapper must outlive it.
 */
#include "features/island_scene_model/game/systems/scene_object_geometry.h"

#include "features/island_scene_model/runtime/visuals/scene_object_visual_registry.h"

#include <cmath>
#include <numbers>

namespace {

// An object 100 high has its centre 22 above its anchor when unrotated.
constexpr double anchorToCentreShare = 0.72 - 0.5; // of the height, from the anchor up to the centre

template <typename T>
const T *findById(const QList<T> &items, const QString &id)
{
    for (const T &item : items) {
        if (item.id == id) {
            return &item;
        }
    }
    // The pointers returned here point into the model's list, so they are good only while that
    // list is unchanged.
    return nullptr;
}

} // namespace

QRectF sceneAnchoredObjectBounds(const SceneCoordinateMapper &mapper, const QSizeF &objectSize, double rotationDegrees,
                                 double x, double y)
{
    // A rotation that is NaN or infinite counts as none, which keeps it from spreading into the
    // box.
    const double theta = std::isfinite(rotationDegrees) ? rotationDegrees * std::numbers::pi / 180.0 : 0.0;
    const double sinTheta = std::sin(theta);
    const double cosTheta = std::cos(theta);
    // The extents need absolute values to stay positive at any angle, while the centre offset
    // needs the signs to swing to the correct side.
    const double c = std::abs(cosTheta);
    const double s = std::abs(sinTheta);
    const double w = objectSize.width();
    const double h = objectSize.height();
    // The anchor-to-centre vector (0, -0.22 h) rotated clockwise on screen (y grows downwards).
    const QPointF toCentre(anchorToCentreShare * h * sinTheta, -anchorToCentreShare * h * cosTheta);
    // sceneToWorld clamps to the grid square, so an item placed outside it gets its box at the
    // edge.
    const QPointF centre = mapper.sceneToWorld(x, y) + toCentre;
    // An object of 100 by 50 turned by 90 degrees becomes 50 wide and 100 high, with its centre 11
    // to the right of the anchor.
    const double width = w * c + h * s;
    const double height = w * s + h * c;
    return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

QRectF SceneTargetBoundsResolver::boundsForBuilding(const IslandSceneBuilding &item) const
{
    return sceneAnchoredObjectBounds(_mapper, SceneObjectVisualRegistry::buildingSize(item), item.rotation, item.x, item.y);
}

QRectF SceneTargetBoundsResolver::boundsForDecoration(const IslandSceneDecoration &item) const
{
    return sceneAnchoredObjectBounds(_mapper, SceneObjectVisualRegistry::decorationSize(item), item.rotation, item.x,
                                     item.y);
}

QRectF SceneTargetBoundsResolver::boundsForFurniture(const IslandSceneFurniture &item) const
{
    return sceneAnchoredObjectBounds(_mapper, SceneObjectVisualRegistry::furnitureSize(item), item.rotation, item.x,
                                     item.y);
}

QRectF SceneTargetBoundsResolver::boundsForVoiceRoom(const IslandSceneVoiceRoom &item) const
{
    return sceneAnchoredObjectBounds(_mapper, SceneObjectVisualRegistry::voiceRoomSize(item), item.rotation, item.x,
                                     item.y);
}

// No target and an id that is not found both give no bounds. The id is looked up only among items
// of the target's kind, so equal ids of different kinds do not mix.
std::optional<QRectF> SceneTargetBoundsResolver::resolve(const std::optional<SceneHitTarget> &target) const
{
    if (!target) {
        return std::nullopt;
    }
    switch (target->kind) {
    case SceneObjectKind::building:
        if (const auto *item = findById(_model.buildings, target->id)) return boundsForBuilding(*item);
        break;
    case SceneObjectKind::decoration:
        if (const auto *item = findById(_model.decorations, target->id)) return boundsForDecoration(*item);
        break;
    case SceneObjectKind::furniture:
        if (const auto *item = findById(_model.furniture, target->id)) return boundsForFurniture(*item);
        break;
    case SceneObjectKind::voiceRoom:
        if (const auto *item = findById(_model.voiceRooms, target->id)) return boundsForVoiceRoom(*item);
        break;
    }
    return std::nullopt;
}

// Gives the item's own coordinates, without the clamping that the bounds go through.
std::optional<IslandSceneGridPoint> SceneTargetBoundsResolver::positionOf(const SceneHitTarget &target) const
{
    // Generic because the four item types share only the x and y members used here; a null item
    // becomes no position.
    const auto point = [](const auto *item) -> std::optional<IslandSceneGridPoint> {
        if (!item) return std::nullopt;
        return IslandSceneGridPoint{item->x, item->y};
    };
    switch (target.kind) {
    case SceneObjectKind::building: return point(findById(_model.buildings, target.id));
    case SceneObjectKind::decoration: return point(findById(_model.decorations, target.id));
    case SceneObjectKind::furniture: return point(findById(_model.furniture, target.id));
    case SceneObjectKind::voiceRoom: break;
    }
    return point(findById(_model.voiceRooms, target.id));
}
