#pragma once

// SceneTerrainSeed: the one source of variation of the procedural island. Every per-island and
// per-object choice (shoreline, terrain insets, tree crowns, road bends, water waves) derives from
// stableHash, a 31-bit FNV-1a over UTF-8, so an island looks the same on every client and run.
// Nothing here reads a clock, a random source or shared state.
//
//   const SceneTerrainSeed seed = SceneTerrainSeed::forIsland(islandId);
//   const QList<QPointF> outline = seed.shoreline();          // 16..18 points on a unit ring
//   const int bend = seed.variantFor(u"trail-bend", 9);       // 0..8, fixed for this island

#include <QList>
#include <QPointF>
#include <QStringView>

#include <cstdint>

class SceneTerrainSeed final {
public:
    constexpr explicit SceneTerrainSeed(std::int64_t seed)
        : _seed(seed)
    {
    }

    // FNV-1a (offset basis 2166136261, prime 16777619) over the UTF-8 bytes of the text, masked to
    // 31 bits. An unpaired surrogate is encoded as U+FFFD.
    [[nodiscard]] static std::int64_t stableHash(QStringView text);
    [[nodiscard]] static SceneTerrainSeed forIsland(QStringView islandId)
    {
        return SceneTerrainSeed(stableHash(islandId));
    }

    [[nodiscard]] constexpr std::int64_t seed() const { return _seed; }

    // A stable choice in 0..count-1 for a named feature of this island: the hash of the seed in
    // decimal, ":" and the key, modulo count. 0 without hashing for count <= 1.
    [[nodiscard]] int variantFor(QStringView key, int count) const;

    // 16, 17 or 18 points of the island outline on a unit ring, point 0 near the top (y down).
    [[nodiscard]] QList<QPointF> shoreline() const;

    // 26 candidate anchor points for assisted scenery, in normalised island coordinates around
    // the centre (0.5, 0.5).
    [[nodiscard]] QList<QPointF> environmentCandidates() const;

    friend constexpr bool operator==(SceneTerrainSeed, SceneTerrainSeed) = default;

private:
    std::int64_t _seed;
};
