/*
 * Checks how a time of day becomes a scene palette and how the controller moves between palettes.
 * SceneAmbientClock::paletteAt blends neighbouring palettes within transition spans, and sample
 * reads an injected time source with a fallback. The controller takes samples, starts a fade when
 * visible colours differ, and advances it in update. The tests replace the time source with one
 * they set by hand, so time of day and frame time move independently.
 */
#include "shared/scene/scene_ambient_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Compares channels as doubles with a tiny tolerance, since blending in a different order may
// change the last bits; the trace shows which colour differs.
void expectNear(const SceneVisualPalette &actual, const SceneVisualPalette &expected, double tolerance = 1e-12)
{
    for (int i = 0; i < SceneVisualPalette::colorCount; ++i) {
        EXPECT_NEAR(actual.at(i).a, expected.at(i).a, tolerance) << "colour " << i;
        EXPECT_NEAR(actual.at(i).r, expected.at(i).r, tolerance) << "colour " << i;
        EXPECT_NEAR(actual.at(i).g, expected.at(i).g, tolerance) << "colour " << i;
        EXPECT_NEAR(actual.at(i).b, expected.at(i).b, tolerance) << "colour " << i;
    }
}

TEST(SceneAmbientClock, PaletteByTimeOfDay)
{
    const auto night = SceneVisualPalette::night();
    const auto morning = SceneVisualPalette::morning();
    const auto day = SceneVisualPalette::day();
    const auto evening = SceneVisualPalette::evening();
    struct Case {
        const char *name;
        QTime time;
        SceneVisualPalette expected;
    };
    // The morning span runs from 05:00 to 06:30, so 05:45 is 45 of 90 minutes, and smoothstep
    // leaves 0.5 at 0.5. The same holds for 07:15 and 17:45. The exact ends must give the plain
    // palettes, without a jump where one span meets the next.
    const Case cases[] = {
        {"midnight", QTime(0, 0), night},
        {"03:00 night", QTime(3, 0), night},
        {"05:00 night", QTime(5, 0), night},
        {"05:45 halfway to morning", QTime(5, 45), SceneVisualPalette::lerp(night, morning, 0.5)},
        {"06:30 span end gives morning", QTime(6, 30), morning},
        {"07:15 halfway to day", QTime(7, 15), SceneVisualPalette::lerp(morning, day, 0.5)},
        {"12:00 day", QTime(12, 0), day},
        {"17:45 halfway to evening", QTime(17, 45), SceneVisualPalette::lerp(day, evening, 0.5)},
        {"18:30 evening", QTime(18, 30), evening},
        {"20:00 night", QTime(20, 0), night},
        {"23:59:59.999 night", QTime(23, 59, 59, 999), night},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(SceneAmbientClock::paletteAt(c.time), c.expected);
    }
    EXPECT_TRUE(SceneAmbientClock::paletteAt(QTime(12, 0)).hasSamePixelsAs(day));
}

TEST(SceneAmbientClock, OneMillisecondAfterDawnStartsTheNextSpanNearItsStart)
{
    // Minutes since midnight: 390 is 06:30, and one millisecond is 1/60000 of a minute.
    const double m = 6 * 60 + 30 + 1 / 60000.0;
    const double t = SceneAmbientClock::smoothstep((m - 390) / 90);
    const auto palette = SceneAmbientClock::paletteAt(QTime(6, 30, 0, 1));
    expectNear(palette, SceneVisualPalette::lerp(SceneVisualPalette::morning(), SceneVisualPalette::day(), t));
    // The palette differs in its real channels yet rounds to the same pixels, the distinction the
    // controller uses to decide on a fade.
    EXPECT_NE(palette, SceneVisualPalette::morning());
    EXPECT_TRUE(palette.hasSamePixelsAs(SceneVisualPalette::morning())) << "a millisecond in, nothing a pixel shows";
}

TEST(SceneAmbientClock, InterpolationKeepsRealChannels)
{
    const SceneColor black{0xFF000000};
    const SceneColor white{0xFFFFFFFF};
    const SceneColor mid = SceneColor::lerp(black, white, 0.5);
    // An 8-bit channel couldn't hold exactly one half between 0 and 255, so this shows that
    // blending doesn't round.
    EXPECT_DOUBLE_EQ(mid.r, 0.5);
    EXPECT_DOUBLE_EQ(mid.a, 1.0);
    // Factors outside 0 to 1 are clamped to the end colours.
    EXPECT_EQ(SceneColor::lerp(black, white, 2.0), white);
    EXPECT_EQ(SceneColor::lerp(black, white, -1.0), black);
    const SceneColor transparent{0x00FFFFFF};
    EXPECT_DOUBLE_EQ(SceneColor::lerp(transparent, white, 0.25).a, 0.25);
}

TEST(SceneAmbientClock, SampleFallsBackToTheBundleTimeOfDay)
{
    // A time source that throws and one that returns an invalid QTime both lead to the fallback; a
    // valid time overrides it, as the noon case shows.
    SceneAmbientClock broken(IslandTimeOfDay::evening, []() -> QTime { throw std::runtime_error("clock"); });
    EXPECT_EQ(broken.sample(), SceneVisualPalette::evening());
    SceneAmbientClock invalid(IslandTimeOfDay::morning, [] { return QTime(); });
    EXPECT_EQ(invalid.sample(), SceneVisualPalette::morning());
    SceneAmbientClock noon(IslandTimeOfDay::night, [] { return QTime(12, 0); });
    EXPECT_EQ(noon.sample(), SceneVisualPalette::day());
}

TEST(SceneVisualPalette, FacetAndTerrainColours)
{
    const auto day = SceneVisualPalette::day();
    const SceneColor c{0xFF336699};
    // A positive amount lightens: red 0x33 is 0.2, and 0.2 + 0.8 * 0.2 gives 0.36. A negative
    // amount moves towards shade and stops there, so -1.5 gives shade itself.
    const SceneColor lit = day.facet(c, 0.2);
    EXPECT_DOUBLE_EQ(lit.r, c.r + (1 - c.r) * 0.2);
    EXPECT_EQ(day.facet(c, -1.5), day.shade);
    EXPECT_EQ(day.facet(c, 0), c);

    const auto terrain = day.withTerrainColors();
    EXPECT_EQ(terrain.grass, SceneColor{0xFFA1CE7A});
    EXPECT_EQ(terrain.sky, day.sky);
    EXPECT_EQ(terrain.sea, SceneColor::lerp(SceneColor{0xFF247CBB}, day.sky, 0.04));
    // The shallows mix with the sea input before its sky tint.
    EXPECT_EQ(terrain.shallows, SceneColor::lerp(SceneColor{0xFF91D0F0}, SceneColor{0xFF247CBB}, 0.1));
    EXPECT_EQ(terrain.stoneShade, SceneColor::lerp(SceneColor{0xFF788985}, day.shade, 0.24));
    EXPECT_EQ(terrain.warmLight, day.warmLight);
    // The first argument replaces the grass base and the third the sea base, and the derived
    // grassShade and deepWater follow them. An empty argument keeps the default.
    const auto own = day.withTerrainColors(SceneColor{0xFF112233}, std::nullopt, SceneColor{0xFF000000});
    EXPECT_EQ(own.grassShade, SceneColor::lerp(SceneColor{0xFF112233}, day.shade, 0.18));
    EXPECT_EQ(own.deepWater, SceneColor::lerp(SceneColor{0xFF000000}, day.shade, 0.08));
    EXPECT_EQ(own.sand, SceneColor{0xFFDCCC9D});
    EXPECT_TRUE(SceneVisualPalette::night().sky.relativeLuminance() < SceneVisualPalette::day().sky.relativeLuminance());
}

struct ManualTime {
    QTime time;
};

TEST(SceneAmbientController, ResamplesEveryThirtySecondsAndFadesOverOnePointSixSeconds)
{
    // The lambda holds a reference to clock, so clock is declared before the controller and
    // outlives it.
    ManualTime clock{QTime(5, 50)};
    SceneAmbientController controller(SceneAmbientClock(IslandTimeOfDay::day, [&clock] { return clock.time; }));
    const SceneVisualPalette start = controller.current();
    clock.time = QTime(5, 50, 30);

    double elapsed = 0;
    // Stops one step short of 30 s, after about 1874 steps of 0.016, to show that the changed
    // clock isn't noticed early.
    while (elapsed + 0.016 < 30.0) {
        controller.update(0.016);
        elapsed += 0.016;
    }
    EXPECT_EQ(controller.current(), start);
    controller.update(0.016); // reaches 30 s: resample starts the fade and advances it by the same dt
    EXPECT_TRUE(controller.isFading());
    EXPECT_NE(controller.current(), start);
    EXPECT_EQ(controller.settledFadeCount(), 0);
    for (int i = 0; i < 98; ++i) { // 1.584 s into the fade
        controller.update(0.016);
    }
    EXPECT_EQ(controller.settledFadeCount(), 0);
    // The fade has 99 steps behind it, 1.584 s. One more reaches 1.6 s, and the second covers
    // rounding in the sum, which may end just below.
    controller.update(0.016);
    controller.update(0.016);
    EXPECT_EQ(controller.settledFadeCount(), 1);
    EXPECT_FALSE(controller.isFading());
    EXPECT_EQ(controller.current(), SceneAmbientClock::paletteAt(QTime(5, 50, 30)));
}

// Pixels, not channels: a resample whose colours moved by less than a level starts no fade.
TEST(SceneAmbientController, AResampleThatChangesNoPixelStartsNoFade)
{
    ManualTime clock{QTime(17, 30)};
    SceneAmbientController controller(SceneAmbientClock(IslandTimeOfDay::day, [&clock] { return clock.time; }));
    clock.time = QTime(17, 30, 1);
    // Guards the test's premise: the channels must differ, or the missing fade would prove
    // nothing.
    ASSERT_NE(SceneAmbientClock::paletteAt(clock.time), controller.current());
    controller.resample();
    EXPECT_FALSE(controller.isFading());
    clock.time = QTime(17, 45);
    controller.resample();
    EXPECT_TRUE(controller.isFading());
}

TEST(SceneAmbientController, LongFrameCompletesFadeAndEqualSampleStartsNone)
{
    ManualTime clock{QTime(12, 0)};
    SceneAmbientController controller(SceneAmbientClock(IslandTimeOfDay::day, [&clock] { return clock.time; }));
    // The clock hasn't moved since construction, so the sample equals what is shown.
    controller.resample();
    EXPECT_FALSE(controller.isFading());
    clock.time = QTime(6, 0);
    controller.resample();
    controller.update(0.5);
    const SceneVisualPalette midFade = controller.current();
    // A resample during the fade starts from what is shown now.
    clock.time = QTime(3, 0);
    controller.resample();
    // resample changes only the target and leaves the shown colours alone until the next update,
    // so there is no jump.
    EXPECT_EQ(controller.current(), midFade);
    // Five seconds exceed the fade's length in one step; it must land exactly on night. The count
    // is 1 because the fade that was replaced never settled.
    controller.update(5);
    EXPECT_EQ(controller.settledFadeCount(), 1);
    EXPECT_EQ(controller.current(), SceneVisualPalette::night());
    // The updates add up to 10.5 s, short of the 30 s interval, so no new sample is taken and a
    // settled fade isn't counted twice.
    controller.update(5);
    EXPECT_EQ(controller.settledFadeCount(), 1);
}

} // namespace
