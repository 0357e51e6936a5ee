#include "features/island_scene/game/systems/scene_wash_queue.h"

#include "features/island_scene/runtime/visuals/scene_paint_kit.h"

#include <QPainter>

void SceneWashQueue::add(QPainter &canvas, const QRectF &rect, std::span<const SceneColor> washes)
{
    if (washes.empty()) {
        return;
    }
    if (!_washes.empty() && (rect != _rect || canvas.worldTransform() != _transform)) {
        flush(canvas);
    }
    if (_washes.empty()) {
        _rect = rect;
        _transform = canvas.worldTransform();
    }
    _washes.insert(_washes.end(), washes.begin(), washes.end());
}

void SceneWashQueue::flush(QPainter &canvas)
{
    if (_washes.empty()) {
        return;
    }
    canvas.save();
    canvas.setWorldTransform(_transform);
    scene_paint::fillWashes(canvas, _rect, _washes);
    canvas.restore();
    _washes.clear();
}
