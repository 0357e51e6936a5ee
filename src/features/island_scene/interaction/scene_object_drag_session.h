#pragma once

// One drag of one placed object by one pointer in build mode: where it was pressed, where the
// object stood, the latest picked point and whether it is a valid drop. Nothing moves until the
// pointer has travelled the slop (4 px for a mouse, 8 px otherwise); an unresolved pick keeps
// the last point but marks the drag invalid.

#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QLineF>
#include <QPointF>

#include <optional>

class SceneObjectDragSession final {
public:
    static constexpr double mouseSlop = 4.0;
    static constexpr double otherSlop = 8.0;

    SceneObjectDragSession(int pointer, SceneHitTarget target, QPointF originPosition, IslandSceneGridPoint originPoint,
                           bool mouse)
        : _pointer(pointer)
        , _target(std::move(target))
        , _originPosition(originPosition)
        , _originPoint(originPoint)
        , _slop(mouse ? mouseSlop : otherSlop)
        , _point(originPoint)
    {
    }

    // False (nothing changes) while still inside the slop.
    bool update(QPointF position, std::optional<IslandSceneGridPoint> point, bool valid)
    {
        if (!_moved && QLineF(position, _originPosition).length() < _slop) {
            return false;
        }
        _moved = true;
        if (point) {
            _point = *point;
        }
        _valid = point ? valid : false;
        return true;
    }

    [[nodiscard]] int pointer() const { return _pointer; }
    [[nodiscard]] const SceneHitTarget &target() const { return _target; }
    [[nodiscard]] QPointF originPosition() const { return _originPosition; }
    [[nodiscard]] IslandSceneGridPoint originPoint() const { return _originPoint; }
    [[nodiscard]] double slop() const { return _slop; }
    [[nodiscard]] IslandSceneGridPoint point() const { return _point; }
    [[nodiscard]] bool moved() const { return _moved; }
    [[nodiscard]] bool valid() const { return _valid; }
    [[nodiscard]] SceneObjectDragPreview preview() const { return {_target, _point.x, _point.y, _valid}; }

private:
    int _pointer;
    SceneHitTarget _target;
    QPointF _originPosition;
    IslandSceneGridPoint _originPoint;
    double _slop;
    IslandSceneGridPoint _point;
    bool _moved = false;
    bool _valid = true;
};
