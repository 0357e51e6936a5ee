/*
 * Checks voice-room warmth from its data to its drawing. Particles are generated from a seed, a
 * burst turns a time into progress from 0 to 1, and the warmth left selects a level that sets
 * particle count and intensity. The last test joins these by recording the paint operations and
 * comparing their geometry and opacity with values worked out by hand.
 */
#include "features/island_scene_model/runtime/visuals/scene_voice_warmth_visuals.h"
#include "recording_paint_device.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace std::chrono;

TEST(SceneVoiceWarmth, ParticleCountIsClampedAndOnlyTheLow32BitsOfTheSeedCount)
{
    EXPECT_TRUE(generateVoiceWarmthParticles(9, 0).isEmpty());
    EXPECT_TRUE(generateVoiceWarmthParticles(9, -4).isEmpty());
    EXPECT_EQ(generateVoiceWarmthParticles(9, 200).size(), 96);
    // Adding 5 shifted left by 32 changes only the high half, so both seeds reduce to 77.
    EXPECT_EQ(generateVoiceWarmthParticles((std::int64_t(5) << 32) + 77, 16), generateVoiceWarmthParticles(77, 16));
    // The first particle of seed 0, to six places.
    const SceneVoiceWarmthParticle first = generateVoiceWarmthParticles(0, 1).front();
    // Pins the generated sequence itself, which the range checks below would not notice changing.
    EXPECT_NEAR(first.offsetX, -0.211146, 5e-7);
    EXPECT_NEAR(first.alpha, 0.603631, 5e-7);
    for (const SceneVoiceWarmthParticle &p : generateVoiceWarmthParticles(424242, 96)) {
        EXPECT_TRUE(p.offsetX >= -0.4 && p.offsetX <= 0.4 && p.lift >= 0 && p.lift <= 0.16 && p.rise >= 0.12
                    && p.rise <= 0.34 && p.radius >= 0.012 && p.radius <= 0.03 && p.alpha >= 0.45 && p.alpha <= 0.85);
    }
}

TEST(SceneVoiceWarmth, ProgressClampsToTheBurstAndANonFiniteTimeCountsAsFinished)
{
    // The burst starts at 2.0 and lasts 1.2, so 2.6 gives 0.6 / 1.2 = 0.5 and 3.2 is the end.
    const SceneVoiceWarmthBurst burst{2.0, {}};
    EXPECT_EQ(burst.progressAt(-3.0), 0.0);
    EXPECT_EQ(burst.progressAt(2.0), 0.0);
    EXPECT_NEAR(burst.progressAt(2.6), 0.5, 1e-12);
    EXPECT_EQ(burst.progressAt(3.2), 1.0);
    EXPECT_EQ(burst.progressAt(50.0), 1.0);
    EXPECT_EQ(burst.progressAt(std::numeric_limits<double>::quiet_NaN()), 1.0);
}

TEST(SceneVoiceWarmth, LevelsFollowTheWarmthLeftAndSetCountAndIntensity)
{
    const sys_time<microseconds> now{seconds(1'000'000)};
    const auto levelWith = [&](seconds left) {
        return islandSceneVoiceWarmthLevelAt(IslandSceneVoiceWarmth{now + left}, now);
    };
    // Each threshold belongs to the lower level: exactly 6000 seconds left is already warm, and
    // exactly 3600 is already faint.
    EXPECT_EQ(levelWith(seconds(6001)), IslandSceneVoiceWarmthLevel::fresh);
    EXPECT_EQ(levelWith(seconds(6000)), IslandSceneVoiceWarmthLevel::warm);
    EXPECT_EQ(levelWith(seconds(3601)), IslandSceneVoiceWarmthLevel::warm);
    EXPECT_EQ(levelWith(seconds(3600)), IslandSceneVoiceWarmthLevel::faint);
    EXPECT_EQ(sceneVoiceWarmthParticleCount(IslandSceneVoiceWarmthLevel::fresh), 16);
    EXPECT_EQ(sceneVoiceWarmthParticleCount(IslandSceneVoiceWarmthLevel::warm), 10);
    EXPECT_EQ(sceneVoiceWarmthParticleCount(IslandSceneVoiceWarmthLevel::faint), 6);
    EXPECT_EQ(sceneVoiceWarmthIntensity(IslandSceneVoiceWarmthLevel::warm), 0.62);
}

TEST(SceneVoiceWarmth, GlowIsDrawnForTheLevelAndParticlesClimbAndFadeWhileTheBurstRuns)
{
    const SceneVisualPalette palette = SceneVisualPalette::day();
    const QRectF room(0, 0, 100, 80);
    const SceneVoiceWarmthBurst burst{2.0, generateVoiceWarmthParticles(3, 6)};
    const auto paint = [&](double time, const SceneVoiceWarmthBurst *b) {
        return recordPaints([&](QPainter &canvas) {
            drawVoiceWarmth(canvas, room, IslandSceneVoiceWarmthLevel::faint, palette, time, b);
        });
    };

    const QList<RecordedPaint> idle = paint(0, nullptr);
    // Without a burst only the two glow strokes are recorded; particles come after them, from
    // index 2.
    ASSERT_EQ(idle.size(), 2);
    EXPECT_EQ(idle[0].kind, RecordedPaint::Kind::stroke);
    // 0.32 is the faint level's factor, and it scales the particles' opacity below as well.
    EXPECT_NEAR(idle[0].colour.alphaF(), 0.17 * 0.32, 1e-4);
    EXPECT_NEAR(idle[0].width, 0.448, 1e-9);
    EXPECT_NEAR(idle[0].bounds().width(), 88, 1e-6);
    EXPECT_NEAR(idle[0].bounds().center().y(), 80 - 0.16 * 80, 1e-6);
    EXPECT_NEAR(idle[1].colour.alphaF(), 0.17 * 0.32 * 0.72, 1e-4);

    const QList<RecordedPaint> halfway = paint(2.6, &burst);
    ASSERT_EQ(halfway.size(), 2 + 6);
    const SceneVoiceWarmthParticle &p = burst.particles[0];
    const QRectF dot = halfway[2].bounds();
    EXPECT_NEAR(dot.center().x(), 50 + p.offsetX * 100, 1e-6);
    // Particles climb from the glow's centre line, 80 - 12.8 = 67.2. With lift 0.1 and rise 0.2,
    // halfway through is 67.2 - 0.2 * 80 = 51.2.
    EXPECT_NEAR(dot.center().y(), 67.2 - (p.lift + p.rise * 0.5) * 80, 1e-6);
    EXPECT_NEAR(dot.width(), 2 * p.radius * 100, 1e-6);
    // Opacity falls with progress: a particle alpha of 0.6 is drawn halfway at 0.6 * 0.5 * 0.32 =
    // 0.096.
    EXPECT_NEAR(halfway[2].colour.alphaF(), p.alpha * 0.5 * 0.32, 1e-4);

    EXPECT_EQ(paint(3.2, &burst).size(), 2) << "a finished burst draws only the glow";
    // A NaN time has progress 1, so it draws no particles either.
    EXPECT_EQ(paint(std::numeric_limits<double>::quiet_NaN(), &burst).size(), 2);
}

} // namespace
