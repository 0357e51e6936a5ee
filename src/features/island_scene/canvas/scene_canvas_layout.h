#pragma once

// Where the scene's own overlays stand on the scene canvas, clear of the HUD: the controls kept
// between the HUD's insets (edit and preview controls, the scene's notices), the panels centred
// along the bottom of the free area (placement hint, move notices, inspectors) and the touch
// confirmation row, lifted above an on-screen keyboard. Pure functions of the canvas size, the
// HUD's viewport layout and the display's insets.
//
//   const QRectF area = SceneCanvasLayout::boundedArea(hud, environment);
//   controls->setGeometry(SceneCanvasLayout::place(area, controls->sizeHint(), Qt::AlignTop | Qt::AlignHCenter).toRect());

#include "design/hud/vantrel_hud_viewport_layout.h"

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

struct SceneCanvasEnvironment final {
    QSizeF canvas;
    QMarginsF safeInsets;
    double viewInsetsBottom = 0; // an on-screen keyboard's height over the screen
    double screenHeight = 0;     // 0: the canvas's own height
};

namespace SceneCanvasLayout {

inline constexpr double margin = 16;
inline constexpr double boundedMaxWidth = 440;
inline constexpr double confirmationRowMinTop = 80;

// The part of an on-screen keyboard over the canvas.
[[nodiscard]] double keyboardOverlap(const SceneCanvasEnvironment &environment);
// The room of a control kept between the HUD's insets: below the top inset (and the safe area),
// above the bottom inset (and the keyboard), from 16 at the left to clear of an open panel.
[[nodiscard]] QRectF boundedArea(const VantrelHudViewportLayout &hud, const SceneCanvasEnvironment &environment);
// The free area whose bottom centre the bottom panels stand on.
[[nodiscard]] QRectF bottomArea(const VantrelHudViewportLayout &hud, QSizeF canvas);
// A child of `size` (its width already bounded) aligned inside `area`, never larger than it.
[[nodiscard]] QRectF place(const QRectF &area, QSizeF size, Qt::Alignment alignment);
// The distance of the confirmation row's bottom edge from the canvas bottom: 8 above a keyboard,
// else the HUD's bottom inset and the safe area; never more than canvas height - 80.
[[nodiscard]] double confirmationRowBottom(const VantrelHudViewportLayout &hud, const SceneCanvasEnvironment &environment);

} // namespace SceneCanvasLayout
