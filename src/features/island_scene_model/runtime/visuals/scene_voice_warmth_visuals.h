#pragma once

// Voice warmth: the soft ground glow of an empty room that was talked in recently, and the short
// burst of particles that rises when a room newly becomes warm (1.2 s of scene time).
//
// The game creates a burst once per room and expiry and hands it to the voice-room painter
// through the paint context; the voice-room painters call drawVoiceWarmth for an empty room:
//
//   const auto seed = sceneVoiceWarmthBurstSeed(room.id, expiresAtMicros);
//   const SceneVoiceWarmthBurst burst{sceneTime,
//       generateVoiceWarmthParticles(seed, sceneVoiceWarmthParticleCount(level))};
//   drawVoiceWarmth(canvas, rect, level, palette, sceneTime, &burst);

#include "features/island_scene_model/runtime/visuals/island_scene_voice_warmth_level.h"
#include "shared/scene/scene_visual_palette.h"

#include <QList>
#include <QRectF>
#include <QStringView>

#include <cstdint>

class QPainter;

// One particle; every value is a fraction of the room rectangle.
struct SceneVoiceWarmthParticle final {
    double offsetX = 0; // -0.4..0.4 of the width from the centre
    double lift = 0;    // 0..0.16 of the height above the glow line at the start
    double rise = 0;    // 0.12..0.34 of the height gained over the burst
    double radius = 0;  // 0.012..0.03 of the width
    double alpha = 0;   // 0.45..0.85 at the start

    friend constexpr bool operator==(const SceneVoiceWarmthParticle &, const SceneVoiceWarmthParticle &) = default;
};

struct SceneVoiceWarmthBurst final {
    static constexpr double duration = 1.2; // seconds

    double startTime = 0; // on the scene clock the painters receive as time
    QList<SceneVoiceWarmthParticle> particles;

    // clamp((time - startTime) / 1.2, 0, 1); a non-finite time counts as finished.
    [[nodiscard]] double progressAt(double time) const;
};

// n = clamp(count, 0, 96) particles from a linear congruential generator started at the seed's
// low 32 bits; the same seed always gives the same particles.
[[nodiscard]] QList<SceneVoiceWarmthParticle> generateVoiceWarmthParticles(std::int64_t seed, int count);

// The seed of a room's burst: 32-bit FNV-1a over the UTF-16 code units of the room id, ":" and
// the warmth's expiry in microseconds since the Unix epoch, in decimal.
[[nodiscard]] std::uint32_t sceneVoiceWarmthBurstSeed(QStringView roomId, std::int64_t expiresAtMicros);

// Particles per burst: 16 fresh, 10 warm, 6 faint.
[[nodiscard]] int sceneVoiceWarmthParticleCount(IslandSceneVoiceWarmthLevel level);

// Glow and particle intensity: 1.0 fresh, 0.62 warm, 0.32 faint.
[[nodiscard]] double sceneVoiceWarmthIntensity(IslandSceneVoiceWarmthLevel level);

// Two glow rings on the room's glow line (bottom - 0.16 h) in warmLight, then, while the burst
// runs, its particles climbing and fading out. Draws nothing into an empty or non-finite rect.
void drawVoiceWarmth(QPainter &canvas, const QRectF &rect, IslandSceneVoiceWarmthLevel level,
                     const SceneVisualPalette &palette, double time, const SceneVoiceWarmthBurst *burst = nullptr);
