#pragma once

// SceneBlitQueue: the rasters and washes a frame lays one over another, laid a band of rows at a
// time. Laid one after the other, each raster is a pass over every row it covers, and each pass
// reads and writes the frame's pixels from memory: at a window's size the frame does not stay in
// the cache between passes. Laid band by band, a band of the frame stays in the cache while every
// raster and wash is laid over it, which costs about a quarter less. Each pixel still sees the
// same blends in the same order, so the pixels are those of laying them one after the other.
//
// An image queued with its opaque rows (the island's land) hides what was queued below it there:
// within a band, the span every row of the band has opaque is not laid below it at all. An opaque
// pixel laid source-over replaces what lies beneath, so the pixels do not change.
//
// The queue takes rasters only while it accepts them: the game's layers open it for a layer that
// draws nothing but rasters and washes. Anything drawn on the canvas other than through the queue
// is drawn after flush(): SceneWashQueue::flush lays the queue, and a raster that cannot be queued
// lays it before drawing.
//
//   if (!blits.addImage(canvas, image)) { blits.flush(canvas); canvas.drawImage(QPointF(0, 0), image); }
//   blits.addDrawing(canvas, rect, [=](QPainter &p) { fillWash(p, rect); });
//   blits.flush(canvas);   // before anything else draws, and at the end of the frame

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QTransform>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QPainter;
class QRectF;

class SceneBlitQueue final {
public:
    // For each row of an image, the longest run of opaque pixels in it: [first, end) columns.
    using OpaqueRows = std::vector<std::pair<int, int>>;

    // While the queue does not accept, addImage queues nothing; what it holds stays queued.
    void setAccepting(bool accepting) { _accepting = accepting; }

    // Queues `image` with its top left corner at the painter's origin, which must be a translation
    // of the device without clipping; false (nothing queued) otherwise, for an image of another
    // pixel ratio, at an opacity below 1, in another composition mode than source-over, or while
    // the queue does not accept. The position is rounded to device pixels as the painter's own
    // blit rounds it. With `opaque` (a run for each row of the image), what was queued before it
    // is not laid where it is opaque.
    bool addImage(QPainter &canvas, const QImage &image, std::shared_ptr<const OpaqueRows> opaque = {});
    // Queues a drawing over `rect` (in the painter's current coordinates) that gives the same
    // pixels when it is clipped to bands of rows and drawn once per band; false (nothing queued)
    // when the painter clips.
    bool addDrawing(QPainter &canvas, const QRectF &rect, std::function<void(QPainter &)> draw);
    // Lays what is queued, in order, and empties the queue.
    void flush(QPainter &canvas);
    [[nodiscard]] bool isEmpty() const { return _ops.empty(); }

    // The rows of one band for a frame `width` device pixels wide: about a quarter of a megabyte
    // of the frame's pixels, the size of a core's cache beside the rasters read into it.
    [[nodiscard]] static int bandRows(int width);

private:
    struct Op {
        QImage image; // none for a drawing
        std::shared_ptr<const OpaqueRows> opaque;
        QPoint at;
        std::function<void(QPainter &)> draw;
        QTransform world;
        QRect bounds; // device pixels
        double opacity = 1;
        int mode = 0; // QPainter::CompositionMode
    };

    // The columns [first, end) of `band` that `op` covers opaquely on every row of the band.
    [[nodiscard]] static std::pair<int, int> opaqueSpan(const Op &op, const QRect &band);
    void lay(QPainter &canvas, const Op &op, const QRect &band) const;

    std::vector<Op> _ops;
    bool _accepting = false;
};
