#pragma once

// SceneColor and SceneVisualPalette: the colours every procedural painter of an island scene
// draws with, the four built-in palettes of IslandTimeOfDay, and the colour arithmetic on them.
//
// A SceneColor keeps its four channels as reals in 0..1, so that interpolated palettes are not
// rounded to 8 bits between frames; argb() rounds only when a painter needs a 32-bit value.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

struct SceneColor final {
    double a = 0, r = 0, g = 0, b = 0;

    constexpr SceneColor() = default;
    // From 0xAARRGGBB.
    constexpr explicit SceneColor(std::uint32_t argb)
        : a(double((argb >> 24) & 0xFF) / 255.0)
        , r(double((argb >> 16) & 0xFF) / 255.0)
        , g(double((argb >> 8) & 0xFF) / 255.0)
        , b(double(argb & 0xFF) / 255.0)
    {
    }
    [[nodiscard]] static constexpr SceneColor fromChannels(double a, double r, double g, double b)
    {
        SceneColor c;
        c.a = a;
        c.r = r;
        c.g = g;
        c.b = b;
        return c;
    }

    [[nodiscard]] constexpr int alpha() const { return to8(a); }
    [[nodiscard]] constexpr int red() const { return to8(r); }
    [[nodiscard]] constexpr int green() const { return to8(g); }
    [[nodiscard]] constexpr int blue() const { return to8(b); }
    // The nearest 0xAARRGGBB value.
    [[nodiscard]] constexpr std::uint32_t argb() const
    {
        return std::uint32_t(alpha()) << 24 | std::uint32_t(red()) << 16 | std::uint32_t(green()) << 8
               | std::uint32_t(blue());
    }

    // Channel-wise linear interpolation with t clamped to 0..1, not rounded.
    [[nodiscard]] static constexpr SceneColor lerp(SceneColor from, SceneColor to, double t)
    {
        // Both ends and equal channels come out exactly, so settled palettes compare equal.
        const double k = std::clamp(t, 0.0, 1.0);
        const auto mix = [k](double x, double y) { return k >= 1 ? y : (x == y ? x : x + (y - x) * k); };
        return fromChannels(mix(from.a, to.a), mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b));
    }

    // WCAG relative luminance of the colour channels (alpha ignored).
    [[nodiscard]] double relativeLuminance() const
    {
        const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    }

    friend constexpr bool operator==(SceneColor, SceneColor) = default;

private:
    static constexpr int to8(double channel) { return int(std::clamp(channel, 0.0, 1.0) * 255.0 + 0.5); }
};

// The time of day a scene bundle names for its island.
enum class IslandTimeOfDay { morning, day, evening, night };

struct SceneVisualPalette final {
    SceneColor sky, deepWater, sea, shallows, grass, grassShade, sand, trail, warmLight, wall, ink, wood, accent,
        stone, stoneShade, shade, highlight;

    static constexpr int colorCount = 17;

    // Painters treat a sky below this relative luminance as night light.
    static constexpr double nightSkyLuminance = 0.45;

    [[nodiscard]] static constexpr SceneVisualPalette morning()
    {
        return fromArgb({0xFFDEEAE3, 0xFF668E8C, 0xFF79ADA8, 0xFF9AC5BA, 0xFF839F70, 0xFF718A63, 0xFFE6C99C,
                         0xFFB9A17D, 0xFFF2C58D, 0xFFF3F0E7, 0xFF315A5A, 0xFF715644, 0xFFD97A63, 0xFF899B99,
                         0xFF65797A, 0xFF365E5E, 0xFFEAF7F1});
    }
    [[nodiscard]] static constexpr SceneVisualPalette day()
    {
        return fromArgb({0xFFD9EEEB, 0xFF5EAAA6, 0xFF77BFBA, 0xFFA3D4C8, 0xFF8EB777, 0xFF76A064, 0xFFE8D29B,
                         0xFFC5AE7E, 0xFFF0C873, 0xFFF3F0E7, 0xFF315A5A, 0xFF715644, 0xFFD97A63, 0xFF899B99,
                         0xFF65797A, 0xFF315E5D, 0xFFF1FBF7});
    }
    [[nodiscard]] static constexpr SceneVisualPalette evening()
    {
        return fromArgb({0xFFB7CBC6, 0xFF4E777A, 0xFF648F91, 0xFF82AAA4, 0xFF708965, 0xFF60775A, 0xFFCEB68B,
                         0xFFA18E70, 0xFFF3B96E, 0xFFE7E5DC, 0xFF294D4D, 0xFF674F40, 0xFFC66E5D, 0xFF7B908E,
                         0xFF5C7071, 0xFF294E50, 0xFFDDECE7});
    }
    [[nodiscard]] static constexpr SceneVisualPalette night()
    {
        return fromArgb({0xFF82AEB1, 0xFF456F77, 0xFF56868A, 0xFF73A09D, 0xFF608169, 0xFF4E705C, 0xFFA99B7C,
                         0xFF80745F, 0xFFF2C46B, 0xFFDFDFD5, 0xFF294B4D, 0xFF624D3F, 0xFFC36C5C, 0xFF7B918D,
                         0xFF5B716F, 0xFF31575A, 0xFFC6DEDA});
    }
    [[nodiscard]] static constexpr SceneVisualPalette of(IslandTimeOfDay timeOfDay)
    {
        switch (timeOfDay) {
        case IslandTimeOfDay::morning: return morning();
        case IslandTimeOfDay::day: return day();
        case IslandTimeOfDay::evening: return evening();
        case IslandTimeOfDay::night: break;
        }
        return night();
    }

    // Every colour interpolated channel by channel, t clamped to 0..1.
    [[nodiscard]] static constexpr SceneVisualPalette lerp(const SceneVisualPalette &from, const SceneVisualPalette &to,
                                                          double t)
    {
        SceneVisualPalette result;
        for (int i = 0; i < colorCount; ++i) {
            result.at(i) = SceneColor::lerp(from.at(i), to.at(i), t);
        }
        return result;
    }

    // Whether the two draw alike: every colour the same in 8-bit channels. Channels are kept as
    // doubles, and a fade or a resample a few seconds on moves them by far less than a level.
    [[nodiscard]] constexpr bool hasSamePixelsAs(const SceneVisualPalette &other) const
    {
        for (int i = 0; i < colorCount; ++i) {
            if (at(i).argb() != other.at(i).argb()) {
                return false;
            }
        }
        return true;
    }

    // A lighting step for one facet: toward opaque white for amount >= 0, toward shade for a
    // negative amount, by |amount| clamped to 0..1.
    [[nodiscard]] constexpr SceneColor facet(SceneColor colour, double amount) const
    {
        const SceneColor target = amount >= 0 ? SceneColor{0xFFFFFFFF} : shade;
        return SceneColor::lerp(colour, target, amount >= 0 ? amount : -amount);
    }

    // The palette with an island's own terrain colours; an absent input takes its default.
    [[nodiscard]] constexpr SceneVisualPalette withTerrainColors(std::optional<SceneColor> grassColor = {},
                                                                 std::optional<SceneColor> sandColor = {},
                                                                 std::optional<SceneColor> seaColor = {},
                                                                 std::optional<SceneColor> shallowsColor = {},
                                                                 std::optional<SceneColor> stoneColor = {}) const
    {
        const SceneColor g = grassColor.value_or(SceneColor{0xFFA1CE7A});
        const SceneColor s = sandColor.value_or(SceneColor{0xFFDCCC9D});
        const SceneColor w = seaColor.value_or(SceneColor{0xFF247CBB});
        const SceneColor sh = shallowsColor.value_or(SceneColor{0xFF91D0F0});
        const SceneColor st = stoneColor.value_or(SceneColor{0xFF788985});
        SceneVisualPalette result = *this;
        result.deepWater = SceneColor::lerp(w, shade, 0.08);
        result.sea = SceneColor::lerp(w, sky, 0.04);
        result.shallows = SceneColor::lerp(sh, w, 0.1);
        result.grass = g;
        result.grassShade = SceneColor::lerp(g, shade, 0.18);
        result.sand = s;
        result.trail = SceneColor::lerp(st, s, 0.15);
        result.stone = st;
        result.stoneShade = SceneColor::lerp(st, shade, 0.24);
        return result;
    }

    [[nodiscard]] bool hasNightSky() const { return sky.relativeLuminance() < nightSkyLuminance; }

    // The colours in their role order (sky first, highlight last).
    [[nodiscard]] constexpr const SceneColor &at(int index) const { return const_cast<SceneVisualPalette *>(this)->at(index); }
    [[nodiscard]] constexpr SceneColor &at(int index)
    {
        switch (index) {
        case 0: return sky;
        case 1: return deepWater;
        case 2: return sea;
        case 3: return shallows;
        case 4: return grass;
        case 5: return grassShade;
        case 6: return sand;
        case 7: return trail;
        case 8: return warmLight;
        case 9: return wall;
        case 10: return ink;
        case 11: return wood;
        case 12: return accent;
        case 13: return stone;
        case 14: return stoneShade;
        case 15: return shade;
        default: return highlight;
        }
    }

    friend constexpr bool operator==(const SceneVisualPalette &, const SceneVisualPalette &) = default;

private:
    [[nodiscard]] static constexpr SceneVisualPalette fromArgb(const std::array<std::uint32_t, colorCount> &argb)
    {
        SceneVisualPalette result;
        for (int i = 0; i < colorCount; ++i) {
            result.at(i) = SceneColor{argb[std::size_t(i)]};
        }
        return result;
    }
};
