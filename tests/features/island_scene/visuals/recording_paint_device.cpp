/*
 * Turns painter calls into a list of RecordedPaint entries instead of pixels, and offers filters
 * and colour comparisons over that list. recordPaints opens a QPainter on a fresh device; Qt then
 * passes state changes to the engine's updateState and shapes to its draw methods, which map the
 * geometry with the last transform received and append entries in paint order. The filters keep
 * that order, so tests can reason about which paint lies over which.
 */
#include "recording_paint_device.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPen>

#include <cmath>

class RecordingPaintDevice::Engine final : public QPaintEngine {
public:
    Engine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    QList<RecordedPaint> paints;

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState &state) override
    {
        // Qt reports just the parts of the state that changed, so pen, brush and transform are
        // kept in members and an unflagged one holds its earlier value for the next draw.
        const DirtyFlags flags = state.state();
        if (flags & DirtyPen) {
            _pen = state.pen();
        }
        if (flags & DirtyBrush) {
            _brush = state.brush();
        }
        if (flags & DirtyTransform) {
            _transform = state.transform();
        }
    }

    void drawPath(const QPainterPath &path) override
    {
        const QPainterPath device = _transform.map(path);
        // A path with both brush and pen gives two entries, the fill before the stroke, which is
        // the order in which Qt paints them. Only the brush's plain colour is kept.
        if (_brush.style() != Qt::NoBrush) {
            paints.append({RecordedPaint::Kind::fill, device, _brush.color(), 0, Qt::FlatCap});
        }
        if (_pen.style() != Qt::NoPen) {
            // The path is mapped to device coordinates but the pen width is not: under a scale of
            // 2, a pen of width 3 is still recorded as 3.
            paints.append({RecordedPaint::Kind::stroke, device, _pen.color(), _pen.widthF(), _pen.capStyle()});
        }
    }

    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override
    {
        QPainterPath path;
        // With no points, points[0] must not be read; drawPath then receives an empty path.
        if (count > 0) {
            path.moveTo(points[0]);
            for (int i = 1; i < count; ++i) {
                path.lineTo(points[i]);
            }
            // A polyline stays open. The other modes are closed, so that the stroke includes the
            // edge from the last point back to the first.
            if (mode != PolylineMode) {
                path.closeSubpath();
            }
        }
        drawPath(path);
    }

    void drawPixmap(const QRectF &target, const QPixmap &, const QRectF &) override { recordImage(target); }
    void drawImage(const QRectF &target, const QImage &, const QRectF &, Qt::ImageConversionFlags) override
    {
        recordImage(target);
    }

private:
    void recordImage(const QRectF &target)
    {
        QPainterPath path;
        path.addRect(target);
        // Images carry an invalid QColor, which is why the colour filters and allFinite treat this
        // kind apart.
        paints.append({RecordedPaint::Kind::image, _transform.map(path), QColor(), 0, Qt::FlatCap});
    }

    QPen _pen;
    QBrush _brush;
    QTransform _transform;
};

RecordingPaintDevice::RecordingPaintDevice()
    : _engine(std::make_unique<Engine>())
{
}

RecordingPaintDevice::~RecordingPaintDevice() = default;

QPaintEngine *RecordingPaintDevice::paintEngine() const { return _engine.get(); }

const QList<RecordedPaint> &RecordingPaintDevice::paints() const { return _engine->paints; }

int RecordingPaintDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth:
    case PdmHeight: return 2000;
    // The size in millimetres agrees with 2000 pixels at 96 dpi: 2000 / 96 * 25.4 is about 529.
    case PdmWidthMM:
    case PdmHeightMM: return 529;
    case PdmNumColors: return 0x7FFFFFFF;
    case PdmDepth: return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return 96;
    case PdmDevicePixelRatio: return 1;
    // Qt reads this metric as a fixed-point ratio, so a ratio of 1 is the scale factor itself.
    case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
    default: return 0;
    }
}

namespace {

QList<RecordedPaint> filtered(const QList<RecordedPaint> &paints, const std::function<bool(const RecordedPaint &)> &keep)
{
    QList<RecordedPaint> result;
    for (const RecordedPaint &p : paints) {
        if (keep(p)) {
            result.append(p);
        }
    }
    return result;
}

// The tolerance is a little over half of an 8-bit colour step. A channel rounded to the nearest of
// 255 steps still matches, while one that is a whole step away does not.
bool near(double a, double b) { return std::abs(a - b) <= 0.6 / 255.0; }

} // namespace

QList<RecordedPaint> fillsOf(const QList<RecordedPaint> &paints)
{
    return filtered(paints, [](const RecordedPaint &p) { return p.kind == RecordedPaint::Kind::fill; });
}

QList<RecordedPaint> strokesOf(const QList<RecordedPaint> &paints)
{
    return filtered(paints, [](const RecordedPaint &p) { return p.kind == RecordedPaint::Kind::stroke; });
}

QList<RecordedPaint> withRgb(const QList<RecordedPaint> &paints, SceneColor colour)
{
    return filtered(paints, [colour](const RecordedPaint &p) {
        // The components of an invalid QColor read as zero, so without the kind check every image
        // would match black.
        return p.kind != RecordedPaint::Kind::image && sameRgb(p.colour, colour);
    });
}

QList<RecordedPaint> withColour(const QList<RecordedPaint> &paints, SceneColor colour)
{
    return filtered(paints, [colour](const RecordedPaint &p) {
        return p.kind != RecordedPaint::Kind::image && sameColour(p.colour, colour);
    });
}

bool sameRgb(const QColor &a, SceneColor b) { return near(a.redF(), b.r) && near(a.greenF(), b.g) && near(a.blueF(), b.b); }

bool sameColour(const QColor &a, SceneColor b) { return sameRgb(a, b) && near(a.alphaF(), b.a); }

QList<RecordedPaint> recordPaints(const std::function<void(QPainter &)> &paint)
{
    RecordingPaintDevice device;
    {
        // The inner scope ends the painter before the recording is read and before the device it
        // paints on is destroyed. The list is then copied out, since it belongs to the device's
        // engine.
        QPainter painter(&device);
        paint(painter);
    }
    return device.paints();
}

bool allFinite(const QList<RecordedPaint> &paints)
{
    for (const RecordedPaint &p : paints) {
        if (!p.colour.isValid() && p.kind != RecordedPaint::Kind::image) {
            return false;
        }
        // The elements include the control points of curves, so a bad control point is found even
        // when the end points are finite.
        for (int i = 0; i < p.path.elementCount(); ++i) {
            const QPainterPath::Element e = p.path.elementAt(i);
            if (!std::isfinite(e.x) || !std::isfinite(e.y)) {
                return false;
            }
        }
        if (!std::isfinite(p.width)) {
            return false;
        }
    }
    return true;
}
