/*
 * Collects washes for one rectangle and transform and lays them as a single fill. openFor flushes
 * whatever a new wash cannot join, and handOver passes the fill to the blit queue or paints it at
 * once.
 */
#include "features/island_scene_model/game/systems/scene_wash_queue.h"

#include "features/island_scene_model/game/systems/scene_blit_queue.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include <QPainter>

#include <utility>

void SceneWashQueue::openFor(QPainter &canvas, const QRectF &rect)
{
    // Nothing is laid over the view's wash within one fill, nor over another rectangle or
    // transform: what is queued is laid first.
    if (!isEmpty() && (!_vertical.empty() || rect != _rect || canvas.worldTransform() != _transform)) {
        flush(canvas);
    }
    if (isEmpty()) {
        _rect = rect;
        _transform = canvas.worldTransform();
    }
}

void SceneWashQueue::add(QPainter &canvas, const QRectF &rect, std::span<const SceneColor> washes)
{
    if (!washes.empty()) {
        openFor(canvas, rect);
        _washes.insert(_washes.end(), washes.begin(), washes.end());
    }
}

void SceneWashQueue::addVertical(QPainter &canvas, const QRectF &rect, std::span<const SceneWashStop> stops)
{
    if (!stops.empty()) {
        openFor(canvas, rect);
        // openFor has already flushed an earlier vertical wash, so this overwrites nothing.
        _vertical.assign(stops.begin(), stops.end());
    }
}

void SceneWashQueue::flush(QPainter &canvas)
{
    // The fill must join the blit queue before that queue is laid, or it would miss this flush.
    handOver(canvas);
    if (_blits) {
        _blits->flush(canvas);
    }
}

void SceneWashQueue::handOver(QPainter &canvas)
{
    if (isEmpty()) {
        return;
    }
    // The fill owns its colours and empties the queue, so it can run later while new washes
    // collect.
    auto fill = [rect = _rect, washes = std::exchange(_washes, {}), vertical = std::exchange(_vertical, {})](QPainter &p) {
        scene_paint::fillVerticalWash(p, rect, washes, vertical);
    };
    canvas.save();
    canvas.setWorldTransform(_transform);
    if (!_blits || !_blits->addDrawing(canvas, _rect, fill)) {
        // Rasters queued earlier belong beneath the wash, so they are laid before it is painted
        // directly.
        if (_blits) {
            _blits->flush(canvas);
        }
        fill(canvas);
    }
    canvas.restore();
}
