#pragma once

// A paint device that records what a painter asked for, in device coordinates: every fill and
// stroke with its path, colour, pen width and cap, and every image. Tests read exact geometry and
// colours from it instead of guessing them back from pixels.

#include "shared/scene/scene_visual_palette.h"

#include <QColor>
#include <QList>
#include <QPaintDevice>
#include <QPainterPath>
#include <QRectF>

#include <functional>
#include <memory>

struct RecordedPaint final {
    enum class Kind { fill, stroke, image };
    Kind kind = Kind::fill;
    QPainterPath path; // device coordinates; for images the target rectangle
    QColor colour;
    double width = 0; // stroke width in local units (before the transform)
    Qt::PenCapStyle cap = Qt::FlatCap;

    [[nodiscard]] QRectF bounds() const { return path.boundingRect(); }
};

class RecordingPaintDevice final : public QPaintDevice {
public:
    RecordingPaintDevice();
    ~RecordingPaintDevice() override;

    [[nodiscard]] QPaintEngine *paintEngine() const override;
    [[nodiscard]] const QList<RecordedPaint> &paints() const;


protected:
    [[nodiscard]] int metric(PaintDeviceMetric metric) const override;

private:
    class Engine;
    std::unique_ptr<Engine> _engine;
};

// Colour equality with the 16-bit rounding of QColor allowed for.
[[nodiscard]] bool sameRgb(const QColor &a, SceneColor b);
[[nodiscard]] bool sameColour(const QColor &a, SceneColor b);

[[nodiscard]] QList<RecordedPaint> fillsOf(const QList<RecordedPaint> &paints);
[[nodiscard]] QList<RecordedPaint> strokesOf(const QList<RecordedPaint> &paints);
// Paints whose colour matches the scene colour in red, green and blue (alpha ignored).
[[nodiscard]] QList<RecordedPaint> withRgb(const QList<RecordedPaint> &paints, SceneColor colour);
// Paints whose colour matches the scene colour including its alpha.
[[nodiscard]] QList<RecordedPaint> withColour(const QList<RecordedPaint> &paints, SceneColor colour);

// Paints with `paint` into a fresh recorder and returns what it recorded.
[[nodiscard]] QList<RecordedPaint> recordPaints(const std::function<void(QPainter &)> &paint);

// True when every coordinate of every recorded path is finite and every colour valid.
[[nodiscard]] bool allFinite(const QList<RecordedPaint> &paints);
