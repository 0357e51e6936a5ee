/*
 * Builds the theme value, hangs it on widgets and turns it into Qt fonts and palettes. light()
 * starts from the seed scheme and pins some of its roles, and authSurface() varies a copy of a
 * given base. install() keeps a shared theme in a dynamic property of the widget, where of() finds
 * it by climbing the parents, so the two must agree on property name and stored type.
 */
#include "design/theme/vantrel_theme.h"

#include "design/theme/vantrel_colors.h"

#include <QVariant>
#include <QWidget>

namespace {

constexpr char kThemeProperty[] = "vantrelTheme";

constexpr QRgb kPrimary = 0xFF2C72B1;
constexpr QRgb kInk = 0xFF25313B;
constexpr QRgb kHairline = 0xFFE6EEF2;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kPage = 0xFFF4F8FC;
constexpr QRgb kSelection = 0xFFC9E8FF;
constexpr QRgb kAuthFieldFill = 0xFFF8FCFF;
constexpr QRgb kAuthFieldBorder = 0xC4C5DDEF;
constexpr QRgb kAuthFieldError = 0xFFBA4B4B;
constexpr double kAuthRadius = 14;

// Black at 87% and 54% opacity: 0xDD is 221 of 255, and 0x8A is 138 of 255.
constexpr QRgb kBlack87 = 0xDD000000;
constexpr QRgb kBlack54 = 0x8A000000;

VantrelTextStyle style(double size, int weight, double letterSpacing, double height, QRgb color = kBlack87)
{
    return {size, weight, letterSpacing, height, color};
}

} // namespace

// A state counts only if it is active and also has a colour; otherwise the next one is tried.
// Pressed and hovered with only hovered set gives the hovered colour. The result is empty when
// normal is reached and unset, and the caller then needs its own default.
std::optional<QRgb> VantrelStateColors::resolve(bool isPressed, bool isHovered, bool isFocused) const
{
    if (isPressed && pressed) {
        return pressed;
    }
    if (isHovered && hovered) {
        return hovered;
    }
    if (isFocused && focused) {
        return focused;
    }
    return normal;
}

VantrelTextTheme VantrelTextTheme::standard2021Black()
{
    // Filled by position, so the rows must follow the declaration order in VantrelTextTheme:
    // display, headline, title, body, label, each large to small. Swapping two entries still
    // compiles but gives the styles each other's values.
    return {
        style(57, 400, -0.25, 1.12, kBlack54), style(45, 400, 0, 1.16, kBlack54), style(36, 400, 0, 1.22, kBlack54),
        style(32, 400, 0, 1.25), style(28, 400, 0, 1.29), style(24, 400, 0, 1.33),
        style(22, 400, 0, 1.27), style(16, 500, 0.15, 1.5), style(14, 500, 0.1, 1.43),
        style(16, 400, 0.5, 1.5), style(14, 400, 0.25, 1.43), style(12, 400, 0.4, 1.33),
        style(14, 500, 0.1, 1.43), style(12, 500, 0.5, 1.33), style(11, 500, 0.5, 1.45),
    };
}

VantrelTextTheme VantrelTextTheme::withBodyAndDisplayColor(QRgb color) const
{
    // Works on a copy, so the set it is called on stays unchanged. Headline, title and label
    // styles keep the colour they had.
    VantrelTextTheme t = *this;
    for (VantrelTextStyle *s : {&t.displayLarge, &t.displayMedium, &t.displaySmall, &t.bodyLarge, &t.bodyMedium,
                                &t.bodySmall}) {
        s->color = color;
    }
    return t;
}

VantrelTheme VantrelTheme::light()
{
    VantrelTheme t;
    t.colorScheme = VantrelColorScheme::lightFromSeed(seedColor);
    // The fixed roles go over the seed's values and so must come after lightFromSeed(). Roles not
    // named here, such as background and the surface containers, stay derived from the seed.
    t.colorScheme.primary = kPrimary;
    t.colorScheme.surfaceTint = kPrimary;
    t.colorScheme.onPrimary = kWhite;
    t.colorScheme.secondary = 0xFF648CB2;
    t.colorScheme.onSecondaryContainer = 0xFF29445F;
    t.colorScheme.tertiary = 0xFFFFD98A;
    t.colorScheme.surface = kWhite;
    t.scaffoldBackground = kPage;
    t.fontFamily = QStringLiteral("VantrelSans");
    // Order matters: Qt tries the families from first to last, so the generic name comes at the
    // end.
    t.fontFallbacks = {QStringLiteral("Microsoft YaHei"), QStringLiteral("Microsoft JhengHei"),
                       QStringLiteral("PingFang SC"),     QStringLiteral("Hiragino Sans GB"),
                       QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                       QStringLiteral("Arial"),           QStringLiteral("sans-serif")};
    t.textTheme = VantrelTextTheme::standard2021Black().withBodyAndDisplayColor(kInk);
    t.primaryTextTheme = VantrelTextTheme::standard2021Black().withBodyAndDisplayColor(kWhite);
    t.cursorColor = kPrimary;
    t.selectionColor = kSelection;
    t.selectionHandleColor = kPrimary;
    // Colours left out stay empty here, which leaves the choice to whatever draws the button.
    t.filledButton = VantrelButtonStyle{.minimumSize = QSizeF(120, 48)};
    t.textButton = VantrelButtonStyle{.minimumSize = QSizeF(64, 48)};
    t.outlinedButton = VantrelButtonStyle{.minimumSize = QSizeF(120, 48),
                                          .foreground = kInk,
                                          .border = VantrelBorderSide{kHairline, 1}};
    return t;
}

VantrelTheme VantrelTheme::authSurface(const VantrelTheme &base)
{
    // Starting from a copy keeps the base's colours, text themes and other styles. The styles
    // assigned below replace the base's as a whole and are not merged: a field not named here
    // falls back to the struct's default, not to the base's value.
    VantrelTheme t = base;
    t.filledButton = VantrelButtonStyle{.minimumSize = QSizeF(120, 48),
                                        .background = kPrimary,
                                        .foreground = kWhite,
                                        .disabledBackground = withOpacity(kInk, 0.55),
                                        .disabledForeground = kWhite,
                                        .cornerRadius = kAuthRadius};
    t.outlinedButton = VantrelButtonStyle{.minimumSize = QSizeF(120, 48),
                                          .foreground = kInk,
                                          .border = VantrelBorderSide{kHairline, 1},
                                          .cornerRadius = kAuthRadius};
    t.textButton = VantrelButtonStyle{.minimumSize = QSizeF(48, 48), .foreground = kPrimary};
    t.inputDecoration = VantrelInputStyle{.fill = kAuthFieldFill,
                                          .contentPadding = QMarginsF(16, 14, 16, 14),
                                          .dense = false,
                                          .floatingLabelAtStart = true,
                                          .cornerRadius = kAuthRadius,
                                          .labelGap = 4,
                                          .normalBorder = VantrelBorderSide{kAuthFieldBorder, 1},
                                          .enabledBorder = VantrelBorderSide{kAuthFieldBorder, 1},
                                          .focusedBorder = VantrelBorderSide{kPrimary, 1.5},
                                          .errorBorder = VantrelBorderSide{kAuthFieldError, 1},
                                          .focusedErrorBorder = VantrelBorderSide{kAuthFieldError, 1.5},
                                          .disabledBorder = VantrelBorderSide{kHairline, 1}};
    return t;
}

std::shared_ptr<const VantrelTheme> VantrelTheme::of(const QWidget *context)
{
    // The widget itself is asked first, so a theme installed deeper in the tree hides one further
    // up.
    for (const QWidget *w = context; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(kThemeProperty);
        if (value.isValid()) {
            // value() yields a null pointer if the property holds another type, so only install()
            // should write it.
            return value.value<std::shared_ptr<const VantrelTheme>>();
        }
    }
    // A constant, built once: the theme of every subtree that installs none.
    static const auto application = std::make_shared<const VantrelTheme>(light());
    return application;
}

// The theme must not be null: it is dereferenced before it is stored. The widget shares ownership
// through the property, so the caller may drop its own pointer.
void VantrelTheme::install(QWidget *widget, std::shared_ptr<const VantrelTheme> theme)
{
    widget->setPalette(theme->palette());
    widget->setFont(theme->font(theme->textTheme.bodyMedium));
    // The pointer is moved away here, so this must stay after the two calls that read through it.
    widget->setProperty(kThemeProperty, QVariant::fromValue(std::move(theme)));
}

QFont VantrelTheme::font(const VantrelTextStyle &textStyle) const
{
    QFont f;
    f.setFamilies(QStringList{fontFamily} + fontFallbacks);
    // setPixelSize() takes whole pixels, so the size is rounded: 14.5 becomes 15. The style's line
    // height and colour have no place in a QFont; whoever draws the text must apply them.
    f.setPixelSize(int(textStyle.size + 0.5));
    f.setWeight(QFont::Weight(textStyle.weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, textStyle.letterSpacing);
    return f;
}

QPalette VantrelTheme::palette() const
{
    QPalette p;
    const VantrelColorScheme &s = colorScheme;
    p.setColor(QPalette::Window, argb(scaffoldBackground));
    p.setColor(QPalette::WindowText, argb(textTheme.bodyMedium.color));
    p.setColor(QPalette::Base, argb(s.surface));
    // Roles a scheme may lack fall back to a related role that is always present.
    p.setColor(QPalette::AlternateBase, argb(s.surfaceContainerLow.value_or(s.surface)));
    p.setColor(QPalette::Text, argb(textTheme.bodyMedium.color));
    p.setColor(QPalette::Button, argb(s.surface));
    p.setColor(QPalette::ButtonText, argb(s.primary));
    p.setColor(QPalette::Highlight, argb(selectionColor));
    p.setColor(QPalette::HighlightedText, argb(textTheme.bodyMedium.color));
    // Without a tooltip style, as in light(), both tooltip colours come from the inverse surface
    // pair; background and text switch together, so they stay readable.
    p.setColor(QPalette::ToolTipBase, argb(tooltip ? tooltip->background : s.inverseSurface));
    p.setColor(QPalette::ToolTipText, argb(tooltip ? tooltip->text.color : s.onInverseSurface));
    p.setColor(QPalette::PlaceholderText, argb(s.onSurfaceVariant.value_or(s.onSurface)));
    p.setColor(QPalette::Link, argb(s.primary));
    // The calls above set a role for all colour groups, so these overrides for the disabled group
    // have to come last. An opacity of 0.38 gives alpha 97 (0.38 * 255 = 96.9, rounded).
    p.setColor(QPalette::Disabled, QPalette::Text, argb(withOpacity(s.onSurface, 0.38)));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, argb(withOpacity(s.onSurface, 0.38)));
    p.setColor(QPalette::Disabled, QPalette::WindowText, argb(withOpacity(s.onSurface, 0.38)));
    return p;
}
