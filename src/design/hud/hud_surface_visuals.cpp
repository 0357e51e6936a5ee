/*
 * Works out the colours and shadows of each HUD surface style once and hands them out by
 * reference. The table is built from constants alone, with styles split into bars and sheets for
 * border, highlight and hover.
 */
#include "design/hud/hud_surface_visuals.h"

#include "design/theme/vantrel_colors.h"

namespace {

constexpr QRgb kBarBorder = 0xCED6E8F8;
constexpr QRgb kBarHighlight = 0xEFFFFFFF;
constexpr QRgb kSheetHighlight = 0xCFFFFFFF;
constexpr QRgb kForeground = 0xFF29445F;
constexpr double kBarHover = 0.08;
constexpr double kSheetHover = 0.06;

QRgb surfaceOf(VantrelHudSurfaceStyle style)
{
    switch (style) {
    case VantrelHudSurfaceStyle::identity: return 0xE3EFF7FF;
    case VantrelHudSurfaceStyle::toolbar: return 0xEBF8FCFF;
    case VantrelHudSurfaceStyle::navigation: return 0xE3EFF7FF;
    case VantrelHudSurfaceStyle::panel: return withOpacity(0xFFF5FAFF, 0.97);
    case VantrelHudSurfaceStyle::menu: return 0xFFF8FCFF;
    case VantrelHudSurfaceStyle::notice: return 0xF5F8FCFF;
    // Has no colour of its own and takes the fallback below, which equals that of identity and
    // navigation.
    case VantrelHudSurfaceStyle::legend: break;
    }
    return 0xE3EFF7FF;
}

std::array<HudSurfaceVisuals, vantrelHudSurfaceStyleCount> buildTable()
{
    const std::array<HudShadow, 2> shadows{{
        {withOpacity(0xFF214D7A, 0.2), QPointF(0, 12), 32, -8},
        {0x10315477, QPointF(0, 2), 4, 0},
    }};
    std::array<HudSurfaceVisuals, vantrelHudSurfaceStyleCount> table{};
    for (int i = 0; i < vantrelHudSurfaceStyleCount; ++i) {
        // The index is cast to a style here and back in resolve, so the enumerators must run from
        // 0 without gaps, up to the count less one.
        const auto style = VantrelHudSurfaceStyle(i);
        const bool bar = isBarStyle(style);
        table[std::size_t(i)] = {surfaceOf(style),
                                 bar ? kBarBorder : kVantrelSheetBorder,
                                 bar ? kBarHighlight : kSheetHighlight,
                                 kForeground,
                                 kVantrelMutedInk,
                                 withOpacity(kForeground, bar ? kBarHover : kSheetHover),
                                 shadows};
    }
    return table;
}

} // namespace

const HudSurfaceVisuals &HudSurfaceVisuals::resolve(VantrelHudSurfaceStyle style)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const auto byStyle = buildTable();
    return byStyle[std::size_t(style)];
}
