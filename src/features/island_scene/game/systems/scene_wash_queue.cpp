/*
 * Gathers colour washes meant for one rectangle under one transform and lays them in a single
 * fill. Both ways of adding pass through openFor, which first paints whatever cannot share that
 * fill; the last washes stay queued until flush is called.
 */
#include "features/island_scene/game/systems/scene_wash_queue.h"

#include "features/island_scene/runtime/visuals/scene_paint_kit.h"

#include <QPainter>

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
        // openFor has already painted any earlier vertical wash, so this replaces nothing that is
        // still waiting.
        _vertical.assign(stops.begin(), stops.end());
    }
}

void SceneWashQueue::flush(QPainter &canvas)
{
    if (isEmpty()) {
        return;
    }
    canvas.save();
    // The canvas may have moved on since the washes were queued, so they are laid under the
    // transform they were added with.
    canvas.setWorldTransform(_transform);
    scene_paint::fillVerticalWash(canvas, _rect, _washes, _vertical);
    canvas.restore();
    _washes.clear();
    _vertical.clear();
}
