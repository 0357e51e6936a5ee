#pragma once

// The visual set of one HUD surface style, from a table built once on first use.

#include "design/hud/vantrel_hud_surface_style.h"

#include <QPointF>
#include <QRgb>

#include <array>

struct HudShadow final {
    QRgb color;
    QPointF offset;
    double blurRadius;
    double spread;
};

struct HudSurfaceVisuals final {
    QRgb surface;
    QRgb border;
    QRgb highlight;
    QRgb foreground;
    QRgb mutedForeground;
    QRgb hoverTint;
    std::array<HudShadow, 2> shadows;

    [[nodiscard]] static const HudSurfaceVisuals &resolve(VantrelHudSurfaceStyle style);
};
