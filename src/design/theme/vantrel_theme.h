#pragma once

// VantrelTheme: the one light theme of the client, as a value.
//
//   VantrelTheme::light()            the application theme (seed #FF8ECDE8 with fixed roles)
//   VantrelTheme::authSurface(base)  the sign-in variant: only buttons and text fields replaced
//   VantrelTheme::of(widget)         the theme installed on the widget or its nearest ancestor,
//                                    else the shared application theme
//   VantrelTheme::install(widget, t) gives a subtree its theme (the HUD surfaces and the sign-in
//                                    panel do this); it also sets the widget's QPalette and font
//
// Widgets of the design system paint from these values; font(style) gives the QFont of a text
// style in the family "VantrelSans" with its fallbacks.

#include "design/theme/vantrel_color_scheme.h"

#include <QFont>
#include <QMarginsF>
#include <QMetaType>
#include <QPalette>
#include <QRgb>
#include <QSizeF>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

struct VantrelTextStyle final {
    double size = 14;
    int weight = 400;
    double letterSpacing = 0;
    double height = 1.4; // line height as a factor of the size
    QRgb color = 0xDD000000;

    friend bool operator==(const VantrelTextStyle &, const VantrelTextStyle &) = default;
};

struct VantrelTextTheme final {
    VantrelTextStyle displayLarge, displayMedium, displaySmall, headlineLarge, headlineMedium, headlineSmall,
        titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall;

    // The standard 2021 black set.
    [[nodiscard]] static VantrelTextTheme standard2021Black();
    [[nodiscard]] VantrelTextTheme withBodyAndDisplayColor(QRgb color) const;

    friend bool operator==(const VantrelTextTheme &, const VantrelTextTheme &) = default;
};

struct VantrelBorderSide final {
    QRgb color = 0;
    double width = 1;

    friend bool operator==(const VantrelBorderSide &, const VantrelBorderSide &) = default;
};

// A colour chosen by interaction state: the first that applies of pressed, hovered, focused, normal.
struct VantrelStateColors final {
    std::optional<QRgb> pressed, hovered, focused, normal;

    [[nodiscard]] std::optional<QRgb> resolve(bool isPressed, bool isHovered, bool isFocused) const;

    friend bool operator==(const VantrelStateColors &, const VantrelStateColors &) = default;
};

struct VantrelButtonStyle final {
    QSizeF minimumSize;
    std::optional<QRgb> background, foreground, disabledBackground, disabledForeground;
    std::optional<VantrelBorderSide> border;
    std::optional<VantrelBorderSide> focusedBorder;
    std::optional<double> cornerRadius;
    VantrelStateColors backgroundByState;
    VantrelStateColors overlay;
    std::optional<int> stateAnimationMs; // the toolkit's when absent
    bool paddedTapTarget = true;         // 48 px tap target, standard density

    friend bool operator==(const VantrelButtonStyle &, const VantrelButtonStyle &) = default;
};

struct VantrelInputStyle final {
    std::optional<QRgb> fill;
    QMarginsF contentPadding;
    bool dense = false;
    bool floatingLabelAtStart = true;
    double cornerRadius = 4;
    double labelGap = 4;
    std::optional<VantrelBorderSide> normalBorder, enabledBorder, focusedBorder, errorBorder, focusedErrorBorder,
        disabledBorder;

    friend bool operator==(const VantrelInputStyle &, const VantrelInputStyle &) = default;
};

struct VantrelTooltipStyle final {
    QRgb background = 0;
    double cornerRadius = 4;
    VantrelTextStyle text;

    friend bool operator==(const VantrelTooltipStyle &, const VantrelTooltipStyle &) = default;
};

struct VantrelScrollbarStyle final {
    QRgb thumbActive = 0; // dragged or hovered
    QRgb thumbIdle = 0;

    friend bool operator==(const VantrelScrollbarStyle &, const VantrelScrollbarStyle &) = default;
};

struct VantrelTheme final {
    VantrelColorScheme colorScheme;
    QRgb scaffoldBackground = 0xFFFFFFFF;
    QString fontFamily;
    QStringList fontFallbacks;
    VantrelTextTheme textTheme;
    VantrelTextTheme primaryTextTheme;
    QRgb cursorColor = 0, selectionColor = 0, selectionHandleColor = 0;
    double tapTargetSize = 48;
    std::optional<VantrelButtonStyle> filledButton, textButton, outlinedButton, iconButton;
    std::optional<VantrelInputStyle> inputDecoration;
    std::optional<VantrelTooltipStyle> tooltip;
    std::optional<VantrelScrollbarStyle> scrollbar;
    std::optional<QRgb> dividerColor;

    static constexpr QRgb seedColor = 0xFF8ECDE8;

    [[nodiscard]] static VantrelTheme light();
    [[nodiscard]] static VantrelTheme authSurface(const VantrelTheme &base);

    [[nodiscard]] static std::shared_ptr<const VantrelTheme> of(const QWidget *context);
    static void install(QWidget *widget, std::shared_ptr<const VantrelTheme> theme);

    [[nodiscard]] QFont font(const VantrelTextStyle &style) const;
    [[nodiscard]] QPalette palette() const;

    friend bool operator==(const VantrelTheme &, const VantrelTheme &) = default;
};

Q_DECLARE_METATYPE(std::shared_ptr<const VantrelTheme>)
