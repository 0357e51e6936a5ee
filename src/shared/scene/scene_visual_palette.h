#pragma once

#include <algorithm>
#include <cstdint>

// An opaque-or-not 0xAARRGGBB colour; plain data so that non-widget code can carry it.
struct SceneColor final {
    std::uint32_t argb = 0;

    [[nodiscard]] constexpr int alpha() const { return int((argb >> 24) & 0xFF); }
    [[nodiscard]] constexpr int red() const { return int((argb >> 16) & 0xFF); }
    [[nodiscard]] constexpr int green() const { return int((argb >> 8) & 0xFF); }
    [[nodiscard]] constexpr int blue() const { return int(argb & 0xFF); }

    friend constexpr bool operator==(SceneColor, SceneColor) = default;
};

// The 17 colours every procedural painter of the island scene draws with.
struct SceneVisualPalette final {
    SceneColor sky, deepSea, sea, shallows, grass, grassShade, sand, cliff, warmLight, wall, roof,
        wood, accent, stone, stoneShade, shade, highlight;

    [[nodiscard]] static constexpr SceneVisualPalette morning()
    {
        return {{0xFFDEEAE3}, {0xFF668E8C}, {0xFF79ADA8}, {0xFF9AC5BA}, {0xFF839F70}, {0xFF718A63},
                {0xFFE6C99C}, {0xFFB9A17D}, {0xFFF2C58D}, {0xFFF3F0E7}, {0xFF315A5A}, {0xFF715644},
                {0xFFD97A63}, {0xFF899B99}, {0xFF65797A}, {0xFF365E5E}, {0xFFEAF7F1}};
    }
    [[nodiscard]] static constexpr SceneVisualPalette day()
    {
        return {{0xFFD9EEEB}, {0xFF5EAAA6}, {0xFF77BFBA}, {0xFFA3D4C8}, {0xFF8EB777}, {0xFF76A064},
                {0xFFE8D29B}, {0xFFC5AE7E}, {0xFFF0C873}, {0xFFF3F0E7}, {0xFF315A5A}, {0xFF715644},
                {0xFFD97A63}, {0xFF899B99}, {0xFF65797A}, {0xFF315E5D}, {0xFFF1FBF7}};
    }
    [[nodiscard]] static constexpr SceneVisualPalette evening()
    {
        return {{0xFFB7CBC6}, {0xFF4E777A}, {0xFF648F91}, {0xFF82AAA4}, {0xFF708965}, {0xFF60775A},
                {0xFFCEB68B}, {0xFFA18E70}, {0xFFF3B96E}, {0xFFE7E5DC}, {0xFF294D4D}, {0xFF674F40},
                {0xFFC66E5D}, {0xFF7B908E}, {0xFF5C7071}, {0xFF294E50}, {0xFFDDECE7}};
    }
    [[nodiscard]] static constexpr SceneVisualPalette night()
    {
        return {{0xFF82AEB1}, {0xFF456F77}, {0xFF56868A}, {0xFF73A09D}, {0xFF608169}, {0xFF4E705C},
                {0xFFA99B7C}, {0xFF80745F}, {0xFFF2C46B}, {0xFFDFDFD5}, {0xFF294B4D}, {0xFF624D3F},
                {0xFFC36C5C}, {0xFF7B918D}, {0xFF5B716F}, {0xFF31575A}, {0xFFC6DEDA}};
    }

    // Lightens toward opaque white for amount >= 0 and darkens toward shade for a negative
    // amount; the blend factor is clamped, so 0 keeps the colour and |amount| >= 1 reaches the end.
    [[nodiscard]] constexpr SceneColor facet(SceneColor colour, double amount) const
    {
        const SceneColor target = amount >= 0 ? SceneColor{0xFFFFFFFF} : shade;
        const double t = std::clamp(amount >= 0 ? amount : -amount, 0.0, 1.0);
        const auto mix = [t](int from, int to) {
            return std::uint32_t(std::clamp(int(from + (to - from) * t + 0.5), 0, 255));
        };
        return {mix(colour.alpha(), target.alpha()) << 24 | mix(colour.red(), target.red()) << 16
                | mix(colour.green(), target.green()) << 8 | mix(colour.blue(), target.blue())};
    }

    friend constexpr bool operator==(const SceneVisualPalette &, const SceneVisualPalette &) = default;
};
