#pragma once

// The seven looks of a HUD surface. Bar styles: identity, toolbar, navigation, legend;
// sheet styles: panel, menu, notice.

enum class VantrelHudSurfaceStyle { identity, toolbar, navigation, panel, menu, notice, legend };

inline constexpr int vantrelHudSurfaceStyleCount = 7;

[[nodiscard]] constexpr bool isBarStyle(VantrelHudSurfaceStyle style)
{
    return style == VantrelHudSurfaceStyle::identity || style == VantrelHudSurfaceStyle::toolbar
           || style == VantrelHudSurfaceStyle::navigation || style == VantrelHudSurfaceStyle::legend;
}
