/*
 * Collects images and drawings with the painter state each needs, then lays them in queue order,
 * band of rows by band of rows. For each band, flush first walks the queue from the top down to
 * find which columns an opaque image above hides, then lays the ops from the bottom up, leaving
 * those columns out of the images beneath. Bounds and bands are in device pixels, so flush cancels
 * the painter's own mapping before it lays anything.
 */
#include "features/island_scene_model/game/systems/scene_blit_queue.h"

#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <limits>

bool SceneBlitQueue::addImage(QPainter &canvas, const QImage &image, std::shared_ptr<const OpaqueRows> opaque)
{
    const QTransform device = canvas.deviceTransform();
    // lay copies pixels one to one at a whole-pixel position, so scaling, rotation and another
    // pixel ratio are refused.
    if (!_accepting || image.isNull() || image.devicePixelRatio() != 1 || device.type() > QTransform::TxTranslate ||
        canvas.hasClipping() || canvas.opacity() != 1 || canvas.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return false;
    }
    Op op;
    op.image = image;
    op.at = QPoint(qRound(device.dx()), qRound(device.dy()));
    op.bounds = QRect(op.at, image.size());
    op.mode = int(QPainter::CompositionMode_SourceOver);
    // Runs that do not match the image's height are ignored: the image is still queued but hides
    // nothing.
    if (opaque && int(opaque->size()) == image.height()) {
        op.opaque = std::move(opaque);
    }
    _ops.push_back(std::move(op));
    return true;
}

bool SceneBlitQueue::addDrawing(QPainter &canvas, const QRectF &rect, std::function<void(QPainter &)> draw)
{
    if (canvas.hasClipping() || !draw) {
        return false;
    }
    Op op;
    op.draw = std::move(draw);
    // Kept because the drawing runs later, when the painter may have another transform.
    op.world = canvas.worldTransform();
    // toAlignedRect rounds outwards, so partly covered edge pixels stay inside the bounds by which
    // flush skips bands.
    op.bounds = canvas.deviceTransform().mapRect(rect).toAlignedRect();
    op.opacity = canvas.opacity();
    op.mode = int(canvas.compositionMode());
    _ops.push_back(std::move(op));
    return true;
}

int SceneBlitQueue::bandRows(int width)
{
    constexpr int bandBytes = 256 * 1024;
    // A width of 1920 takes 7680 bytes a row, which gives 34 rows; the limits hold a very wide
    // frame at 8 rows and a narrow one at 256.
    return std::clamp(bandBytes / std::max(1, width * 4), 8, 256);
}

void SceneBlitQueue::flush(QPainter &canvas)
{
    if (_ops.empty()) {
        return;
    }
    // The queue is emptied before anything is laid, so an op queued by a drawing meanwhile waits
    // for the next flush.
    const std::vector<Op> ops = std::exchange(_ops, {});
    canvas.save();
    // Device pixels: undo what the painter maps below its world transform (a redirection into the
    // window's backing store, the device pixel ratio).
    const QTransform toDevice = (canvas.worldTransform().inverted() * canvas.deviceTransform()).inverted();
    canvas.setWorldTransform(toDevice);
    if (ops.size() == 1) {
        lay(canvas, ops.front(), QRect());
    } else {
        QRect area;
        for (const Op &op : ops) {
            area |= op.bounds;
        }
        const int rows = bandRows(area.width());
        // Below this many columns, a hidden span is laid anyway: two blits cost more than one.
        constexpr int narrowestHidden = 32;
        std::vector<std::pair<int, int>> hidden(ops.size()); // per op: the span an op above hides
        for (int top = area.top(); top <= area.bottom(); top += rows) {
            const QRect band(area.left(), top, area.width(), std::min(rows, area.bottom() + 1 - top));
            std::pair<int, int> above{0, 0};
            // hidden[i] is set before the op's own span is looked at, so an op never hides itself.
            // Only the widest single span is kept, not a union; columns left out of it are merely
            // laid and covered again.
            for (std::size_t i = ops.size(); i-- > 0;) {
                hidden[i] = above;
                if (ops[i].opaque) {
                    const std::pair<int, int> span = opaqueSpan(ops[i], band);
                    if (span.second - span.first > above.second - above.first) {
                        above = span;
                    }
                }
            }
            for (std::size_t i = 0; i < ops.size(); ++i) {
                const Op &op = ops[i];
                if (!op.bounds.intersects(band)) {
                    continue;
                }
                const auto [first, end] = hidden[i];
                // Drawings are not split around a hidden span; they are laid over the whole band.
                if (op.image.isNull() || end - first < narrowestHidden) {
                    lay(canvas, op, band);
                    continue;
                }
                // QRect corners are inclusive, hence first - 1. For columns 0 to 999 with [200,
                // 700) hidden, the parts are 0 to 199 and 700 to 999; an empty side draws nothing.
                lay(canvas, op, QRect(QPoint(band.left(), band.top()), QPoint(first - 1, band.bottom())));
                lay(canvas, op, QRect(QPoint(end, band.top()), QPoint(band.right(), band.bottom())));
            }
        }
    }
    canvas.restore();
}

std::pair<int, int> SceneBlitQueue::opaqueSpan(const Op &op, const QRect &band)
{
    const int firstRow = band.top() - op.at.y();
    const int lastRow = band.bottom() - op.at.y();
    // A band reaching past the image's rows has rows it does not cover, so nothing counts as
    // hidden there.
    if (firstRow < 0 || lastRow >= int(op.opaque->size())) {
        return {0, 0};
    }
    // Intersects the runs of the rows: [10, 90) and [20, 100) leave [20, 90), which for an image
    // at x 5 becomes [25, 95) in device columns.
    int first = std::numeric_limits<int>::min();
    int end = std::numeric_limits<int>::max();
    for (int row = firstRow; row <= lastRow && first < end; ++row) {
        const auto [from, to] = (*op.opaque)[std::size_t(row)];
        first = std::max(first, from);
        end = std::min(end, to);
    }
    return first < end ? std::pair{first + op.at.x(), end + op.at.x()} : std::pair{0, 0};
}

void SceneBlitQueue::lay(QPainter &canvas, const Op &op, const QRect &band) const
{
    canvas.setOpacity(op.opacity);
    canvas.setCompositionMode(QPainter::CompositionMode(op.mode));
    if (!op.image.isNull()) {
        const QRect part = band.isNull() ? op.bounds : op.bounds & band;
        if (!part.isEmpty()) {
            canvas.drawImage(part.topLeft(), op.image, part.translated(-op.at));
        }
        return;
    }
    canvas.save();
    if (!band.isNull()) {
        // Set before the op's world transform, so that the band is read in device pixels; save and
        // restore keep both from reaching the next op.
        canvas.setClipRect(band);
    }
    canvas.setWorldTransform(op.world);
    op.draw(canvas);
    canvas.restore();
}
