/*
 * Works out, in canvas coordinates, where overlays go so that they keep clear of the HUD, the safe
 * area and an on-screen keyboard. A caller takes an area from boundedArea or bottomArea and passes
 * it to place with the child's size. The edges are clamped, so a small canvas or large insets
 * shrink an area to nothing instead of turning it inside out. No state is kept between calls.
 */
#include "features/island_scene/canvas/scene_canvas_layout.h"

#include <algorithm>

namespace SceneCanvasLayout {

namespace {

// When lo exceeds hi the result is lo, a case std::clamp leaves undefined.
double clampTo(double x, double lo, double hi)
{
    return std::max(lo, std::min(x, hi));
}

double screenHeightOf(const SceneCanvasEnvironment &environment)
{
    return environment.screenHeight > 0 ? environment.screenHeight : environment.canvas.height();
}

} // namespace

double keyboardOverlap(const SceneCanvasEnvironment &environment)
{
    // Screen height beyond the canvas counts as lying under it and absorbs the keyboard first:
    // screen 800, canvas 700 and inset 300 give 100 below and an overlap of 200.
    const double below = std::max(screenHeightOf(environment) - environment.canvas.height(), 0.0);
    return std::max(environment.viewInsetsBottom - below, 0.0);
}

QRectF boundedArea(const VantrelHudViewportLayout &hud, const SceneCanvasEnvironment &environment)
{
    const double height = environment.canvas.height();
    const double width = environment.canvas.width();
    const double top = clampTo(std::max(hud.topInset, environment.safeInsets.top() + margin), 0, height);
    // The larger claim wins, they are not added: a HUD inset of 80 against a keyboard overlap of
    // 200 with no safe inset gives 216. The limit height - top stops the bottom edge from rising
    // above the top one.
    const double bottom = clampTo(std::max(hud.bottomInset, keyboardOverlap(environment) + environment.safeInsets.bottom() + margin),
                                  0, height - top);
    const double right = hud.desktopOverlayRightInset();
    return QRectF(QPointF(margin, top), QPointF(std::max(margin, width - right), std::max(top, height - bottom)));
}

QRectF bottomArea(const VantrelHudViewportLayout &hud, QSizeF canvas)
{
    const double top = clampTo(hud.topInset, 0, canvas.height());
    const double bottom = std::max(top, canvas.height() - hud.bottomInset);
    return QRectF(QPointF(margin, top), QPointF(std::max(margin, canvas.width() - hud.desktopOverlayRightInset()), bottom));
}

QRectF place(const QRectF &area, QSizeF size, Qt::Alignment alignment)
{
    // Shrinking to the area first keeps the centring and far-edge offsets below from going
    // negative.
    const double w = std::min(size.width(), area.width());
    const double h = std::min(size.height(), area.height());
    double x = area.left();
    if (alignment & Qt::AlignHCenter) {
        x = area.left() + (area.width() - w) / 2;
    } else if (alignment & Qt::AlignRight) {
        x = area.right() - w;
    }
    double y = area.top();
    if (alignment & Qt::AlignVCenter) {
        y = area.top() + (area.height() - h) / 2;
    } else if (alignment & Qt::AlignBottom) {
        y = area.bottom() - h;
    }
    return QRectF(x, y, w, h);
}

double confirmationRowBottom(const VantrelHudViewportLayout &hud, const SceneCanvasEnvironment &environment)
{
    const double height = environment.canvas.height();
    const double overlap = clampTo(environment.viewInsetsBottom - (screenHeightOf(environment) - height), 0,
                                   environment.viewInsetsBottom);
    const double bottom = overlap > 0 ? overlap + 8 : hud.bottomInset + environment.safeInsets.bottom();
    // On a canvas 250 high, an overlap of 200 asks for 208 and is cut to 170.
    return clampTo(bottom, 0, std::max(height - confirmationRowMinTop, 0.0));
}

} // namespace SceneCanvasLayout
