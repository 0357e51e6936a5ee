#pragma once

// SceneWashQueue: the uniform washes a frame's top layers lay over the whole canvas (the weather's
// haze, the light's tints and darkening), laid as one fill. Source-over of uniform colours over
// the same rectangle is itself one uniform colour, so consecutive washes cost one pass over the
// frame instead of one pass each. A layer that draws anything else flushes what is queued first,
// so the order of what lands on the canvas never changes.
//
// A wash whose colour changes only from top to bottom (the view's vignette) ends the queue: laid
// over the uniform colour beneath it, it is one gradient fill with them.
//
//   washes.add(canvas, rect, std::span(&fog, 1));   // the weather layer
//   washes.add(canvas, rect, lightWashes);          // the lighting layer, merged with the fog
//   washes.addVertical(canvas, rect, vignette);     // the view's wash, over both
//   washes.flush(canvas);                           // before the next layer draws, and at the end
//
// With the game's blit queue, the fill is queued there behind the rasters laid before it, and
// flush() lays that queue too: everything before it is then on the canvas.

#include "features/island_scene_model/runtime/visuals/scene_view_wash.h"
#include "shared/scene/scene_visual_palette.h"

#include <QRectF>
#include <QTransform>

#include <span>
#include <vector>

class QPainter;
class SceneBlitQueue;

class SceneWashQueue final {
public:
    // Without a blit queue, washes are laid straight onto the canvas.
    explicit SceneWashQueue(SceneBlitQueue *blits = nullptr) : _blits(blits) {}

    // Queues `washes` over `rect` in the painter's current transform; what is queued for another
    // rectangle or transform is laid first.
    void add(QPainter &canvas, const QRectF &rect, std::span<const SceneColor> washes);
    // Queues a wash whose colour changes only down `rect` over what is queued for the same
    // rectangle and transform; anything queued after it is laid after it.
    void addVertical(QPainter &canvas, const QRectF &rect, std::span<const SceneWashStop> stops);
    // Lays what is queued, in the transform it was queued in, and empties the queue; with a blit
    // queue, lays that queue as well.
    void flush(QPainter &canvas);
    // Moves what is queued to the blit queue, to be laid with the rasters after it (without a blit
    // queue, or when that queue cannot take it: flush).
    void handOver(QPainter &canvas);
    [[nodiscard]] bool isEmpty() const { return _washes.empty() && _vertical.empty(); }

private:
    // Lays what is queued when a wash over `rect` in the current transform cannot join it.
    void openFor(QPainter &canvas, const QRectF &rect);

    SceneBlitQueue *_blits = nullptr;
    std::vector<SceneColor> _washes;
    std::vector<SceneWashStop> _vertical;
    QRectF _rect;
    QTransform _transform;
};
