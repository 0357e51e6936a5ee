#pragma once

// Tonal palettes in the CIE L*C*h° space (D65, sRGB). A tone is the L* lightness (0 black, 100
// white); a palette keeps one hue and asks for one chroma, and each tone takes the largest chroma
// up to that which sRGB can show at that lightness and hue, so the hue is kept wherever the
// colour is not grey.

#include <QRgb>

struct LchColor final {
    double lightness = 0; // L*, 0..100
    double chroma = 0;    // C*ab
    double hue = 0;       // h°ab, 0..360

    [[nodiscard]] static LchColor fromRgb(QRgb rgb);
};

class TonalPalette final {
public:
    TonalPalette(double hue, double chroma);
    // The palette of a colour's own hue and chroma.
    [[nodiscard]] static TonalPalette fromColor(QRgb rgb);

    // An opaque colour of lightness `tone`, clamped to 0..100.
    [[nodiscard]] QRgb tone(double tone) const;

    [[nodiscard]] double hue() const { return _hue; }
    [[nodiscard]] double chroma() const { return _chroma; }

private:
    double _hue;
    double _chroma;
};

// The five palettes of a tonal-spot scheme derived from one seed colour, plus the error palette.
struct TonalSpotPalettes final {
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;

    [[nodiscard]] static TonalSpotPalettes fromSeed(QRgb seed);
};
