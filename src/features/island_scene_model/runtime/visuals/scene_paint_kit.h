#pragma once

// Small drawing helpers shared by the procedural painters: colour conversion that never feeds
// Qt a NaN or an out-of-range channel, the frame notation the painters describe their shapes in,
// and one-call fills and strokes that allocate their paint per call.

#include "features/island_scene_model/runtime/visuals/scene_view_wash.h"
#include "shared/scene/scene_visual_palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <cmath>
#include <initializer_list>
#include <span>

namespace scene_paint {

// The colour with its opacity replaced by alpha.
[[nodiscard]] constexpr SceneColor withAlpha(SceneColor colour, double alpha)
{
    colour.a = alpha;
    return colour;
}

[[nodiscard]] inline SceneColor lerp(SceneColor from, SceneColor to, double t) { return SceneColor::lerp(from, to, t); }

inline constexpr SceneColor white{0xFFFFFFFF};

// A NaN channel becomes 0 and every channel is clamped to 0..1.
[[nodiscard]] QColor toQColor(SceneColor colour);

[[nodiscard]] inline bool isFinite(double value) { return std::isfinite(value); }
[[nodiscard]] inline bool isFinite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// A rectangle a painter can draw into: finite, with a positive width and height, and no edge or
// size beyond 100 000 units.
[[nodiscard]] bool isPaintable(const QRectF &rect);

// Saves the painter on construction (with anti-aliasing switched on) and restores it on
// destruction, so that no transform, clip, pen or brush leaks out of a painter.
class PainterScope final {
public:
    explicit PainterScope(QPainter &canvas);
    ~PainterScope();
    PainterScope(const PainterScope &) = delete;
    PainterScope &operator=(const PainterScope &) = delete;

private:
    QPainter &_canvas;
};

// The object rectangle in the painters' notation: L, T, R, B, W, H and the centre.
struct Frame final {
    double L, T, W, H, R, B, cx, cy;

    explicit Frame(const QRectF &rect)
        : L(rect.left()), T(rect.top()), W(rect.width()), H(rect.height()), R(rect.right()), B(rect.bottom()),
          cx(rect.center().x()), cy(rect.center().y())
    {
    }
    // The part of this frame at x fractions a..b and y fractions c..d.
    [[nodiscard]] Frame sub(double a, double b, double c, double d) const
    {
        return Frame(QRectF(QPointF(L + a * W, T + c * H), QPointF(L + b * W, T + d * H)));
    }
    [[nodiscard]] QRectF rect() const { return QRectF(L, T, W, H); }
    // A point at fractions of the frame.
    [[nodiscard]] QPointF at(double fx, double fy) const { return QPointF(L + fx * W, T + fy * H); }
};

[[nodiscard]] QPainterPath polygon(std::initializer_list<QPointF> points);

void fillPath(QPainter &canvas, const QPainterPath &path, SceneColor colour);
void fillPolygon(QPainter &canvas, std::initializer_list<QPointF> points, SceneColor colour);
void fillRect(QPainter &canvas, const QRectF &rect, SceneColor colour);
// Washes of uniform colour over `rect`, in the order given, drawn as one fill of their combined
// colour. A rect on whole device pixels is filled in bands of rows: Qt's raster engine spreads a
// fill of more than about a hundred rows over its thread pool, and waking the pool for a wash
// costs more than the wash.
void fillWashes(QPainter &canvas, const QRectF &rect, std::span<const SceneColor> washes);
// A wash whose colour changes only from the top of `rect` to its bottom, laid over the uniform
// washes `beneath`, all as one gradient fill (banded as fillWashes).
void fillVerticalWash(QPainter &canvas, const QRectF &rect, std::span<const SceneColor> beneath,
                      std::span<const SceneWashStop> stops);
void fillEllipse(QPainter &canvas, QPointF centre, double width, double height, SceneColor colour);
void fillCircle(QPainter &canvas, QPointF centre, double radius, SceneColor colour);

// A solid pen; width is floored at a hair so that a zero or NaN width never asks for a cosmetic pen.
[[nodiscard]] QPen pen(SceneColor colour, double width, Qt::PenCapStyle cap = Qt::FlatCap,
                       Qt::PenJoinStyle join = Qt::MiterJoin);
void strokePath(QPainter &canvas, const QPainterPath &path, const QPen &pen);
void strokeLine(QPainter &canvas, QPointF from, QPointF to, const QPen &pen);
void strokeEllipse(QPainter &canvas, QPointF centre, double width, double height, const QPen &pen);
// An open arc on the ellipse inscribed in rect; start and sweep in radians, clockwise on screen.
void strokeArc(QPainter &canvas, const QRectF &rect, double start, double sweep, const QPen &pen);
// The closed region of such an arc and the centre of its ellipse (a pie-like half ellipse).
void fillArcSegment(QPainter &canvas, const QRectF &rect, double start, double sweep, SceneColor colour);

[[nodiscard]] inline QRectF ellipseRect(QPointF centre, double width, double height)
{
    return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

} // namespace scene_paint
