#include "design/auth/warm_auth_panel_theme.h"

#include "design/theme/vantrel_colors.h"

namespace {

constexpr QRgb kPrimary = 0xFF416F98;
constexpr QRgb kInk = 0xFF29445F;
constexpr QRgb kPanelSurface = 0xF5F8FCFF;
constexpr double kRadius = 16;

} // namespace

VantrelTheme warmAuthPanelTheme(const VantrelTheme &base)
{
    VantrelTheme t = VantrelTheme::authSurface(base);
    t.colorScheme.primary = kPrimary;
    t.colorScheme.onPrimary = 0xFFFFFFFF;
    t.colorScheme.secondary = 0xFF7E9EBC;
    t.colorScheme.surface = kPanelSurface;
    t.colorScheme.onSurface = kInk;
    t.textTheme = t.textTheme.withBodyAndDisplayColor(kInk);

    VantrelInputStyle input = t.inputDecoration.value_or(VantrelInputStyle{});
    input.cornerRadius = kRadius;
    input.fill = withOpacity(0xFFFFFFFF, 0.7);
    input.normalBorder = VantrelBorderSide{0xFF8FBBDD, 1};
    input.enabledBorder = VantrelBorderSide{0xFFBCD0E3, 1};
    input.focusedBorder = VantrelBorderSide{0xFF7CAED2, 1.5};
    input.disabledBorder = VantrelBorderSide{0xFFE6EEF2, 1};
    input.errorBorder = VantrelBorderSide{t.colorScheme.error, 1};
    input.focusedErrorBorder = VantrelBorderSide{t.colorScheme.error, 1.5};
    t.inputDecoration = input;

    // authSurface defines all three button styles; the rule stands for bases that lack one.
    if (t.filledButton) {
        t.filledButton->background = kPrimary;
        t.filledButton->disabledBackground = 0xFFDCE7F0;
        t.filledButton->foreground = 0xFFFFFFFF;
        t.filledButton->disabledForeground = 0xFF6E8398;
        t.filledButton->cornerRadius = kRadius;
    }
    if (t.textButton) {
        t.textButton->foreground = kPrimary;
    }
    if (t.outlinedButton) {
        t.outlinedButton->cornerRadius = kRadius;
    }
    return t;
}
