/*
 * Fills the light scheme from the tonal palettes of one seed colour. Each role takes a fixed tone,
 * so a new seed changes hues while the light and dark steps between roles stay put. On the
 * Material tone scale 0 is black and 100 is white.
 */
#include "design/theme/vantrel_color_scheme.h"

#include "design/theme/tonal_palette.h"

VantrelColorScheme VantrelColorScheme::lightFromSeed(QRgb seed)
{
    const TonalSpotPalettes p = TonalSpotPalettes::fromSeed(seed);
    VantrelColorScheme s;
    // Each accent family repeats one pattern: tone 40 with 100 on it, and container 90 with 10 on
    // it.
    s.primary = p.primary.tone(40);
    s.onPrimary = p.primary.tone(100);
    s.primaryContainer = p.primary.tone(90);
    s.onPrimaryContainer = p.primary.tone(10);
    s.inversePrimary = p.primary.tone(80);
    // A copy taken now: a caller that replaces primary later must replace surfaceTint too, as
    // VantrelTheme::light() does.
    s.surfaceTint = s.primary;
    s.secondary = p.secondary.tone(40);
    s.onSecondary = p.secondary.tone(100);
    s.secondaryContainer = p.secondary.tone(90);
    s.onSecondaryContainer = p.secondary.tone(10);
    s.tertiary = p.tertiary.tone(40);
    s.onTertiary = p.tertiary.tone(100);
    s.tertiaryContainer = p.tertiary.tone(90);
    s.onTertiaryContainer = p.tertiary.tone(10);
    s.error = p.error.tone(40);
    s.onError = p.error.tone(100);
    s.errorContainer = p.error.tone(90);
    s.onErrorContainer = p.error.tone(10);
    s.background = p.neutral.tone(99);
    s.onBackground = p.neutral.tone(10);
    s.surface = p.neutral.tone(99);
    s.onSurface = p.neutral.tone(10);
    s.surfaceVariant = p.neutralVariant.tone(90);
    s.onSurfaceVariant = p.neutralVariant.tone(30);
    s.outline = p.neutralVariant.tone(50);
    s.outlineVariant = p.neutralVariant.tone(80);
    s.shadow = p.neutral.tone(0);
    s.scrim = p.neutral.tone(0);
    s.inverseSurface = p.neutral.tone(20);
    s.onInverseSurface = p.neutral.tone(95);
    // From lowest to highest the containers darken from tone 100 to 90, so a raised one stands out
    // against the near-white surface.
    s.surfaceContainerLowest = p.neutral.tone(100);
    s.surfaceContainerLow = p.neutral.tone(96);
    s.surfaceContainer = p.neutral.tone(94);
    s.surfaceContainerHigh = p.neutral.tone(92);
    s.surfaceContainerHighest = p.neutral.tone(90);
    s.surfaceDim = p.neutral.tone(87);
    s.surfaceBright = p.neutral.tone(98);
    return s;
}
