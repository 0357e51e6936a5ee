/*
 * Compares hashes, variants, generator steps, shorelines, scenery candidates and warmth particles
 * with values stored in one JSON table. The rows supply both the inputs and the expected outputs,
 * so a changed constant or a changed order of draws appears as a mismatch. Hashes, generator
 * values and particles are compared exactly, while shoreline and candidate coordinates get
 * kTolerance. Some tests add checks that need no table, such as value ranges, repeatability and
 * the replacement of a zero starting state.
 */
#include "features/island_scene_model/runtime/visuals/scene_stable_random.h"
#include "features/island_scene_model/runtime/visuals/scene_terrain_seed.h"
#include "features/island_scene_model/runtime/visuals/scene_voice_warmth_visuals.h"
#include "visuals_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// The table is loaded on the first call and kept in a static, so the tests share one copy and the
// returned reference stays valid while they run.
const nlohmann::json &table()
{
    static const nlohmann::json value = visualsFixture("stable_randomness.json");
    return value;
}

// Bit-identical on this platform; the tolerance only guards against a libm with a different
// last digit in sin and cos.
constexpr double kTolerance = 1e-12;

// The closing check works out a single xor-and-multiply step over the whole code unit 0x6C40. In
// UTF-8 the same character is the bytes E6 B1 80, which take three steps, so equal results would
// mean the text was hashed without being encoded first.
TEST(SceneStableRandomness, StableHashMatchesTheIndependentTableOverUtf8)
{
    for (const auto &row : table().at("stableHash")) {
        const QString text = fixtureUtf16(row.at("utf16"));
        EXPECT_EQ(SceneTerrainSeed::stableHash(text), row.at("hash").get<std::int64_t>())
            << row.at("label").get<std::string>();
    }
    // One CJK character hashes its three UTF-8 bytes, not its one UTF-16 code unit.
    EXPECT_NE(SceneTerrainSeed::stableHash(u"汀"), std::int64_t(((0x811C9DC5u ^ 0x6C40u) * 16777619u) & 0x7FFFFFFFu));
}

// The hash of the joined text is reduced modulo the count. Changing the separator or the order of
// the parts would therefore change which variant an existing seed gets.
TEST(SceneStableRandomness, VariantForHashesTheSeedDigitsAColonAndTheKey)
{
    for (const auto &row : table().at("variantFor")) {
        const SceneTerrainSeed seed(row.at("seed").get<std::int64_t>());
        const QString key = QString::fromStdString(row.at("key").get<std::string>());
        const int count = row.at("count").get<int>();
        EXPECT_EQ(seed.variantFor(key, count), row.at("variant").get<int>()) << row.dump();
    }
    // Count 2 is the parity of the hash.
    const SceneTerrainSeed seed(12345);
    EXPECT_EQ(seed.variantFor(u"trail-bend", 2), int(SceneTerrainSeed::stableHash(u"12345:trail-bend") % 2));
}

TEST(SceneStableRandomness, GeneratorKeepsItsMaskedStateAndStaysAtZero)
{
    for (const auto &row : table().at("stableRandom")) {
        // One generator runs through the whole row, so step i depends on the steps before it. The
        // state is read after the draw because the table stores the state that each draw leaves
        // behind.
        SceneStableRandom random(row.at("start").get<std::int64_t>());
        const auto &values = row.at("values");
        const auto &states = row.at("states");
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(random.nextDouble(), values.at(i).get<double>()) << row.at("start") << " step " << i;
            EXPECT_EQ(random.state(), states.at(i).get<std::int64_t>());
        }
    }
}

TEST(SceneStableRandomness, ShorelineAndSceneryCandidatesMatchTheTableAndTheirRanges)
{
    const auto &shorelines = table().at("shoreline");
    const auto &candidates = table().at("environmentCandidates");
    // The two tables are paired by index and the seed is read from the shoreline row only, so both
    // must list their seeds in the same order.
    ASSERT_EQ(shorelines.size(), candidates.size());
    for (std::size_t c = 0; c < shorelines.size(); ++c) {
        const SceneTerrainSeed seed(shorelines[c].at("seed").get<std::int64_t>());
        const QList<QPointF> ring = seed.shoreline();
        const auto &expected = shorelines[c].at("points");
        ASSERT_EQ(std::size_t(ring.size()), expected.size()) << seed.seed();
        // C++ lets a remainder take the sign of the dividend, so 3 is added before the second
        // modulo. Seed -1 gives -1, then 2, then 2, and so a ring of 18 points; the size stays
        // within 16 to 18 for negative seeds too.
        EXPECT_EQ(ring.size(), 16 + ((seed.seed() % 3) + 3) % 3);
        for (qsizetype i = 0; i < ring.size(); ++i) {
            const QPointF e = fixturePoint(expected[std::size_t(i)]);
            EXPECT_NEAR(ring[i].x(), e.x(), kTolerance);
            EXPECT_NEAR(ring[i].y(), e.y(), kTolerance);
            // Radius 0.94..1.1 before the per-axis factors (0.985..1.015 and 0.975..1.01).
            const double r = std::hypot(ring[i].x(), ring[i].y());
            // The smallest axis factor bounds the radius from below and the largest from above:
            // 0.94 * 0.975 = 0.9165 and 1.1 * 1.015 = 1.1165.
            EXPECT_GE(r, 0.94 * 0.975 - 1e-12);
            EXPECT_LE(r, 1.1 * 1.015 + 1e-12);
        }
        EXPECT_EQ(seed.shoreline(), ring) << "recomputed on every call, equal every time";

        const QList<QPointF> points = seed.environmentCandidates();
        ASSERT_EQ(points.size(), 26);
        for (qsizetype i = 0; i < points.size(); ++i) {
            const QPointF e = fixturePoint(candidates[c].at("points")[std::size_t(i)]);
            EXPECT_NEAR(points[i].x(), e.x(), kTolerance);
            EXPECT_NEAR(points[i].y(), e.y(), kTolerance);
            // Candidates are fractions of a unit square around 0.5, so x stays within 0.0584 to
            // 0.9416 and y within 0.132 to 0.868.
            EXPECT_LE(std::abs(points[i].x() - 0.5), 0.4416 + 1e-12);
            EXPECT_LE(std::abs(points[i].y() - 0.5), 0.368 + 1e-12);
        }
    }
}

TEST(SceneStableRandomness, SeedZeroAndTheGeneratorStartUseTheirOwnStartingStates)
{
    // Seed 0 starts the shoreline at the generator start (a state of 0 would give all zeros).
    const QList<QPointF> ring = SceneTerrainSeed(0).shoreline();
    ASSERT_EQ(ring.size(), 16);
    EXPECT_NE(ring[0], ring[8]);
    // The seed equal to the start would XOR to 0 for the candidates; they start at the start instead.
    const QList<QPointF> candidates = SceneTerrainSeed(0x6D2B79F5).environmentCandidates();
    // Seed 0 XORs to the generator start itself, and the seed equal to the start XORs to 0, which
    // is replaced by that start. Both therefore draw from the same state and give the same list.
    EXPECT_EQ(candidates, SceneTerrainSeed(0).environmentCandidates());
}

TEST(SceneStableRandomness, WarmthParticlesAndBurstSeedsMatchTheTable)
{
    for (const auto &row : table().at("voiceWarmthParticles")) {
        const QList<SceneVoiceWarmthParticle> particles =
            generateVoiceWarmthParticles(row.at("seed").get<std::int64_t>(), row.at("count").get<int>());
        const auto &expected = row.at("particles");
        ASSERT_EQ(std::size_t(particles.size()), expected.size()) << row.at("seed");
        for (qsizetype i = 0; i < particles.size(); ++i) {
            // A particle is stored as a plain array, so the position carries the meaning: offsetX,
            // lift, rise, radius, alpha. Reordering the table's entries would break the
            // comparison.
            const auto &e = expected[std::size_t(i)];
            const SceneVoiceWarmthParticle &p = particles[i];
            EXPECT_EQ(p.offsetX, e[0].get<double>());
            EXPECT_EQ(p.lift, e[1].get<double>());
            EXPECT_EQ(p.rise, e[2].get<double>());
            EXPECT_EQ(p.radius, e[3].get<double>());
            EXPECT_EQ(p.alpha, e[4].get<double>());
        }
    }
    for (const auto &row : table().at("voiceWarmthBurstSeed")) {
        // The seed follows from the room id and the expiry time, so the same pair has to give the
        // same particles wherever it is worked out.
        EXPECT_EQ(sceneVoiceWarmthBurstSeed(QString::fromStdString(row.at("roomId").get<std::string>()),
                                            row.at("expiresAtMicros").get<std::int64_t>()),
                  row.at("seed").get<std::uint32_t>());
    }
}

} // namespace
