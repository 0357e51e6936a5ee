/*
 * Builds the panel's theme by taking the authSurface variant of the base and overwriting colours,
 * field borders and button styles on that copy; the base stays as it was, and whatever is not set
 * here keeps its authSurface value.
 */
#include "design/auth/warm_auth_panel_theme.h"

#include "design/theme/vantrel_colors.h"

namespace {

constexpr QRgb kWarmPrimary = 0xFF416F98;
// The first byte is alpha: 0xF5 is 245 of 255, so a little of the background shows through.
constexpr QRgb kPanelSurface = 0xF5F8FCFF;
constexpr double kPanelRadius = 16;

} // namespace

VantrelTheme warmAuthPanelTheme(const VantrelTheme &base)
{
    VantrelTheme t = VantrelTheme::authSurface(base);
    t.colorScheme.primary = kWarmPrimary;
    t.colorScheme.onPrimary = 0xFFFFFFFF;
    t.colorScheme.secondary = 0xFF7E9EBC;
    t.colorScheme.surface = kPanelSurface;
    t.colorScheme.onSurface = kVantrelInk;
    t.textTheme = t.textTheme.withBodyAndDisplayColor(kVantrelInk);

    // Starts from the existing field style, so members not assigned below survive; a default one
    // stands in when there is none.
    VantrelInputStyle input = t.inputDecoration.value_or(VantrelInputStyle{});
    input.cornerRadius = kPanelRadius;
    input.fill = withOpacity(0xFFFFFFFF, 0.7);
    input.normalBorder = VantrelBorderSide{0xFF8FBBDD, 1};
    input.enabledBorder = VantrelBorderSide{0xFFBCD0E3, 1};
    input.focusedBorder = VantrelBorderSide{0xFF7CAED2, 1.5};
    input.disabledBorder = VantrelBorderSide{0xFFE6EEF2, 1};
    // The error colour is not overridden above, so it comes from authSurface.
    input.errorBorder = VantrelBorderSide{t.colorScheme.error, 1};
    input.focusedErrorBorder = VantrelBorderSide{t.colorScheme.error, 1.5};
    t.inputDecoration = input;

    // authSurface defines all three button styles; the rule stands for bases that lack one.
    if (t.filledButton) {
        t.filledButton->background = kWarmPrimary;
        t.filledButton->disabledBackground = 0xFFDCE7F0;
        t.filledButton->foreground = 0xFFFFFFFF;
        t.filledButton->disabledForeground = 0xFF6E8398;
        t.filledButton->cornerRadius = kPanelRadius;
    }
    if (t.textButton) {
        t.textButton->foreground = kWarmPrimary;
    }
    if (t.outlinedButton) {
        t.outlinedButton->cornerRadius = kPanelRadius;
    }
    return t;
}
