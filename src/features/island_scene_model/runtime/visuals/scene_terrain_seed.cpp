/*
 * Turns a seed or a text into repeatable numbers. Text is hashed to 31 bits; a seed starts a
 * SceneStableRandom that jitters points spread evenly around a full turn. shoreline and
 * environmentCandidates each build their own generator, so neither call affects the other. Within
 * a call the draws are consumed in a fixed order, and adding or swapping one changes the points of
 * existing islands.
 */
#include "features/island_scene_model/runtime/visuals/scene_terrain_seed.h"

#include "features/island_scene_model/runtime/visuals/scene_stable_random.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr std::uint32_t kFnvOffsetBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;
constexpr std::int64_t kGeneratorStart = 0x6D2B79F5;
constexpr double kTau = 2 * std::numbers::pi;

struct Fnv1a final {
    std::uint32_t h = kFnvOffsetBasis;
    void add(std::uint32_t byte)
    {
        h ^= byte;
        h *= kFnvPrime;
    }
    void addCodePoint(char32_t cp)
    {
        if (cp < 0x80) {
            add(cp);
        } else if (cp < 0x800) {
            add(0xC0 | (cp >> 6));
            add(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            add(0xE0 | (cp >> 12));
            add(0x80 | ((cp >> 6) & 0x3F));
            add(0x80 | (cp & 0x3F));
        } else {
            add(0xF0 | (cp >> 18));
            add(0x80 | ((cp >> 12) & 0x3F));
            add(0x80 | ((cp >> 6) & 0x3F));
            add(0x80 | (cp & 0x3F));
        }
    }
};

// The % operator keeps the sign of the dividend, so a negative seed needs the shift: -1 % 3 is -1
// and becomes 2. The divisor must be positive.
std::int64_t nonNegativeMod(std::int64_t value, std::int64_t divisor)
{
    const std::int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

} // namespace

std::int64_t SceneTerrainSeed::stableHash(QStringView text)
{
    Fnv1a fnv;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            fnv.addCodePoint(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            // A valid pair is one code point in two units; without this step its low half would be
            // hashed again as a lone surrogate.
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            fnv.addCodePoint(0xFFFD);
        } else {
            fnv.addCodePoint(unit);
        }
    }
    return std::int64_t(fnv.h & 0x7FFFFFFFu);
}

int SceneTerrainSeed::variantFor(QStringView key, int count) const
{
    if (count <= 1) {
        return 0;
    }
    const QString text = QString::number(_seed) + QLatin1Char(':') + key.toString();
    // The hash has its top bit masked off, so the remainder cannot be negative.
    return int(stableHash(text) % count);
}

QList<QPointF> SceneTerrainSeed::shoreline() const
{
    SceneStableRandom random(_seed == 0 ? kGeneratorStart : _seed);
    // The point count and phase use the raw seed even when the generator's start is replaced: seed
    // 0 gives 16 points and phase 0.
    const int n = 16 + int(nonNegativeMod(_seed, 3));
    const double phase = double(nonNegativeMod(_seed, 360)) / 360.0 * kTau;
    QList<QPointF> points;
    points.reserve(n);
    for (int i = 0; i < n; ++i) {
        const double r0 = random.nextDouble();
        // For draws in 0..1 the jitter is at most 0.0375 rad either way, while 18 points lie 0.349
        // rad apart, so neighbours keep their order round the ring.
        const double a = i * kTau / n - std::numbers::pi / 2 + (r0 - 0.5) * 0.075;
        const double r1 = random.nextDouble();
        // The sum spans about 0.899 to 1.101 before the clamp. Whole multiples of the angle make
        // both waves meet where the ring closes.
        const double radius =
            std::clamp(0.965 + r1 * 0.07 + 0.042 * std::sin(2 * a + phase) + 0.024 * std::sin(3 * a - 0.7 * phase),
                       0.94, 1.1);
        // Drawn in separate statements because C++ leaves the evaluation order of the QPointF
        // arguments open, and the outline depends on which draw goes where.
        const double r2 = random.nextDouble();
        const double r3 = random.nextDouble();
        points.append(QPointF(std::cos(a) * radius * (0.985 + r2 * 0.03), std::sin(a) * radius * (0.975 + r3 * 0.035)));
    }
    return points;
}

QList<QPointF> SceneTerrainSeed::environmentCandidates() const
{
    const std::int64_t mixed = _seed ^ kGeneratorStart;
    SceneStableRandom random(mixed == 0 ? kGeneratorStart : mixed);
    constexpr int kCount = 26;
    QList<QPointF> points;
    points.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        const double r0 = random.nextDouble();
        const double r1 = random.nextDouble();
        const double a = i * kTau / kCount + (r0 - 0.5) * 0.2;
        const double k = 0.72 + r1 * 0.2;
        points.append(QPointF(0.5 + std::cos(a) * k * 0.48, 0.5 + std::sin(a) * k * 0.4));
    }
    return points;
}
