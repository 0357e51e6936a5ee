#pragma once

// VantrelColorScheme: the colour roles of a Material-3-like light scheme. Roles that a scheme may
// lack are optional; callers name their own fallback (for example the surface colour where a
// scheme has no lowest surface container).

#include <QRgb>

#include <optional>

struct VantrelColorScheme final {
    QRgb primary = 0, onPrimary = 0, secondary = 0, onSecondary = 0, tertiary = 0, onTertiary = 0;
    QRgb error = 0, onError = 0, background = 0, onBackground = 0, surface = 0, onSurface = 0;
    QRgb outline = 0, shadow = 0, scrim = 0, inverseSurface = 0, onInverseSurface = 0, inversePrimary = 0;
    QRgb surfaceTint = 0;
    std::optional<QRgb> primaryContainer, onPrimaryContainer, secondaryContainer, onSecondaryContainer;
    std::optional<QRgb> tertiaryContainer, onTertiaryContainer, errorContainer, onErrorContainer;
    std::optional<QRgb> surfaceVariant, onSurfaceVariant, outlineVariant;
    std::optional<QRgb> surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest, surfaceDim, surfaceBright;

    // The light tonal-spot scheme of a seed colour, every role present.
    [[nodiscard]] static VantrelColorScheme lightFromSeed(QRgb seed);

    friend bool operator==(const VantrelColorScheme &, const VantrelColorScheme &) = default;
};
