/*
 * Checks the app's light theme, the variant for the auth surface, the lookup of a theme from a
 * widget and the colour helpers. Themes are plain values compared with ==, so a test can copy one,
 * change parts of it and compare the whole. Lookup walks from a widget to the nearest ancestor
 * with an installed theme and otherwise falls back to a shared light theme.
 */
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace {

TEST(VantrelTheme, LightFixesItsRolesAndKeepsGeneratedOnes)
{
    const VantrelTheme theme = VantrelTheme::light();
    // Built from the theme's own seed, it tells the roles left as generated from those given a
    // fixed colour.
    const VantrelColorScheme generated = VantrelColorScheme::lightFromSeed(VantrelTheme::seedColor);
    EXPECT_EQ(theme.colorScheme.primary, 0xFF2C72B1u);
    EXPECT_EQ(theme.colorScheme.onPrimary, 0xFFFFFFFFu);
    EXPECT_EQ(theme.colorScheme.secondary, 0xFF648CB2u);
    EXPECT_EQ(theme.colorScheme.onSecondaryContainer, 0xFF29445Fu);
    EXPECT_EQ(theme.colorScheme.tertiary, 0xFFFFD98Au);
    EXPECT_EQ(theme.colorScheme.surface, 0xFFFFFFFFu);
    EXPECT_EQ(theme.colorScheme.primaryContainer, generated.primaryContainer);
    EXPECT_EQ(theme.colorScheme.outlineVariant, generated.outlineVariant);
    EXPECT_EQ(theme.scaffoldBackground, 0xFFF4F8FCu);
    EXPECT_EQ(theme.fontFamily, "VantrelSans");
    EXPECT_EQ(theme.fontFallbacks.first(), "Microsoft YaHei");
    EXPECT_EQ(theme.fontFallbacks.last(), "sans-serif");
    EXPECT_EQ(theme.textTheme.bodyMedium.color, 0xFF25313Bu);
    EXPECT_EQ(theme.textTheme.displaySmall.color, 0xFF25313Bu);
    EXPECT_EQ(theme.primaryTextTheme.bodyLarge.color, 0xFFFFFFFFu);
    EXPECT_EQ(theme.selectionColor, 0xFFC9E8FFu);
    EXPECT_EQ(theme.outlinedButton->border->color, 0xFFE6EEF2u);
    EXPECT_EQ(theme.textButton->minimumSize, QSizeF(64, 48));
    EXPECT_EQ(theme.font(theme.textTheme.bodyMedium).families().first(), "VantrelSans");
    // Two separate calls must give equal themes.
    EXPECT_EQ(VantrelTheme::light(), theme);
}

TEST(VantrelTheme, AuthSurfaceReplacesOnlyButtonsAndFields)
{
    const VantrelTheme base = VantrelTheme::light();
    const VantrelTheme auth = VantrelTheme::authSurface(base);
    EXPECT_EQ(auth.filledButton->background, 0xFF2C72B1u);
    EXPECT_EQ(auth.filledButton->disabledBackground, withOpacity(0xFF25313B, 0.55));
    EXPECT_EQ(auth.filledButton->cornerRadius, 14);
    EXPECT_EQ(auth.textButton->minimumSize, QSizeF(48, 48));
    EXPECT_EQ(auth.inputDecoration->focusedBorder->width, 1.5);
    EXPECT_EQ(auth.inputDecoration->enabledBorder->color, 0xC4C5DDEFu);
    EXPECT_EQ(auth.inputDecoration->contentPadding, QMarginsF(16, 14, 16, 14));

    // Putting the four replaced parts back must restore the base exactly, so a change to another
    // compared field fails here. A further part replaced by authSurface has to be put back here
    // too.
    VantrelTheme rest = auth;
    rest.filledButton = base.filledButton;
    rest.outlinedButton = base.outlinedButton;
    rest.textButton = base.textButton;
    rest.inputDecoration = base.inputDecoration;
    EXPECT_EQ(rest, base);
}

TEST(VantrelTheme, OfFindsTheNearestInstalledTheme)
{
    QWidget root;
    auto *child = new QWidget(&root);
    EXPECT_EQ(*VantrelTheme::of(child), VantrelTheme::light());
    // Compares the returned pointers, not the themes: without an installed theme, a widget and a
    // null context share one object.
    EXPECT_EQ(VantrelTheme::of(child), VantrelTheme::of(nullptr));
    auto auth = std::make_shared<const VantrelTheme>(VantrelTheme::authSurface(VantrelTheme::light()));
    VantrelTheme::install(&root, auth);
    // The child was created before the install and still finds the theme through its parent.
    EXPECT_EQ(VantrelTheme::of(child), auth);
    // Installing also sets the window colour of the palette, here to the scaffold background that
    // the auth variant keeps from the light theme.
    EXPECT_EQ(root.palette().color(QPalette::Window), QColor(0xF4, 0xF8, 0xFC));
}

TEST(VantrelColors, OpacityAndInterpolation)
{
    EXPECT_EQ(withOpacity(0xFF29445F, 0.0), 0x0029445Fu);
    // Opacity replaces the old alpha instead of scaling it; scaling would leave 0 at 0.
    EXPECT_EQ(withOpacity(0x0029445F, 1.0), 0xFF29445Fu);
    const QColor mid = lerpColor(argb(0x00000000), argb(0xFFFFFFFF), 0.5);
    // QColor keeps 16 bits per channel, far finer than the 8 bits of a stored colour.
    EXPECT_NEAR(mid.alphaF(), 0.5, 1e-4);
    // Red is mixed independently of alpha: halfway from 0 to 1 is 0.5, where mixing premultiplied
    // colours would give 0.5 / 0.5 = 1.
    EXPECT_NEAR(mid.redF(), 0.5, 1e-4);
}

} // namespace
