/*
 * Draws the glow of a warm room and the particles of its burst, and computes the burst's seed and
 * contents. The particles hold start values and do not change: drawVoiceWarmth derives position
 * and alpha from the burst's progress at the given time, so a frame can be repainted with the same
 * result. Level sets the particle count and scales the brightness.
 */
#include "features/island_scene_model/runtime/visuals/scene_voice_warmth_visuals.h"

#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaximumParticles = 96;
constexpr double kGlowLine = 0.16;
// Each scale shrinks a ring and dims it by the same factor.
constexpr double kGlowScales[] = {1.0, 0.72};
constexpr double kGlowWidth = 0.88;
constexpr double kGlowHeight = 0.28;
constexpr double kGlowAlpha = 0.17;
constexpr double kGlowStroke = 1.4;

} // namespace

double SceneVoiceWarmthBurst::progressAt(double time) const
{
    const double p = (time - startTime) / duration;
    // A NaN would pass through the clamp; returning 1 makes drawVoiceWarmth skip the particles.
    if (std::isnan(p)) {
        return 1.0;
    }
    return std::clamp(p, 0.0, 1.0);
}

QList<SceneVoiceWarmthParticle> generateVoiceWarmthParticles(std::int64_t seed, int count)
{
    const int n = std::clamp(count, 0, kMaximumParticles);
    std::uint32_t s = std::uint32_t(std::uint64_t(seed) & 0xFFFFFFFFu);
    const auto sample = [&s] {
        // Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus. Dividing by
        // 2^32 - 1 lets a sample reach both 0 and 1.
        s = 1664525u * s + 1013904223u;
        return double(s) / 4294967295.0;
    };
    QList<SceneVoiceWarmthParticle> particles;
    particles.reserve(n);
    for (int j = 0; j < n; ++j) {
        SceneVoiceWarmthParticle p;
        // The five draws per particle come in this order, so swapping two lines changes every
        // burst. A smaller count yields the first particles of a larger one.
        p.offsetX = sample() * 0.8 - 0.4;
        p.lift = sample() * 0.16;
        p.rise = sample() * 0.22 + 0.12;
        p.radius = sample() * 0.018 + 0.012;
        p.alpha = sample() * 0.4 + 0.45;
        particles.append(p);
    }
    return particles;
}

std::uint32_t sceneVoiceWarmthBurstSeed(QStringView roomId, std::int64_t expiresAtMicros)
{
    const QString text = roomId.toString() + QLatin1Char(':') + QString::number(expiresAtMicros);
    std::uint32_t h = 2166136261u;
    for (const QChar unit : text) {
        // Mixes in a whole 16-bit unit per step, so for text beyond ASCII the result differs from
        // SceneTerrainSeed::stableHash, which works on UTF-8 bytes.
        h ^= unit.unicode();
        h *= 16777619u;
    }
    return h;
}

int sceneVoiceWarmthParticleCount(IslandSceneVoiceWarmthLevel level)
{
    switch (level) {
    case IslandSceneVoiceWarmthLevel::fresh: return 16;
    case IslandSceneVoiceWarmthLevel::warm: return 10;
    // Faint shares the fallback after the switch with values outside the enumeration.
    case IslandSceneVoiceWarmthLevel::faint: break;
    }
    return 6;
}

double sceneVoiceWarmthIntensity(IslandSceneVoiceWarmthLevel level)
{
    switch (level) {
    case IslandSceneVoiceWarmthLevel::fresh: return 1.0;
    case IslandSceneVoiceWarmthLevel::warm: return 0.62;
    case IslandSceneVoiceWarmthLevel::faint: break;
    }
    return 0.32;
}

void drawVoiceWarmth(QPainter &canvas, const QRectF &rect, IslandSceneVoiceWarmthLevel level,
                     const SceneVisualPalette &palette, double time, const SceneVoiceWarmthBurst *burst)
{
    using namespace scene_paint;
    if (!isPaintable(rect)) {
        return;
    }
    PainterScope scope(canvas);
    const double w = rect.width();
    const double h = rect.height();
    const double cx = rect.center().x();
    const double glowY = rect.bottom() - kGlowLine * h;
    const double k = sceneVoiceWarmthIntensity(level);
    for (const double s : kGlowScales) {
        // For a warm room k is 0.62, so the rings get alpha 0.105 and 0.076, both with a 0.87
        // pixel stroke.
        strokeEllipse(canvas, QPointF(cx, glowY), kGlowWidth * w * s, kGlowHeight * h * s,
                      pen(withAlpha(palette.warmLight, std::clamp(kGlowAlpha * k * s, 0.0, 1.0)), kGlowStroke * k));
    }
    if (burst == nullptr) {
        return;
    }
    const double p = burst->progressAt(time);
    if (p >= 1) {
        return;
    }
    for (const SceneVoiceWarmthParticle &particle : burst->particles) {
        // Halfway through, a particle with lift 0.1 and rise 0.2 is 0.2 h above the glow line;
        // alpha 0.6 in a warm room has fallen to 0.186.
        fillCircle(canvas, QPointF(cx + particle.offsetX * w, glowY - (particle.lift + particle.rise * p) * h),
                   particle.radius * w, withAlpha(palette.warmLight, std::clamp(particle.alpha * (1 - p) * k, 0.0, 1.0)));
    }
}
