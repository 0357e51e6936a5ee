/*
 * Tests the weight given to a scene bundle and the cache limits on age, number of entries and
 * total weight. Bundles are built to a chosen weight, and the cache takes the time from a function
 * whose value the tests move by hand, so nothing has to wait. A read counts as use and changes
 * which entry goes next, so the order of reads matters in the eviction test.
 */
#include "features/island_scene_model/cache/scene_bundle_cache.h"
#include "features/island_scene_model/cache/scene_bundle_weight.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t MiB = 1048576;

// A bundle of about `weight` bytes: its visual surface carries the weight beyond the fixed MiB.
SceneBundlePtr bundleWeighing(std::int64_t weight, int buildings = 0)
{
    auto bundle = std::make_shared<SceneBundle>();
    bundle->island.sceneVersion = 1;
    bundle->buildings.resize(buildings);
    // Inverts the weight formula of one MiB, 4096 per building and six times the surface bytes. 10
    // MiB without buildings gives 9437184 / 6 = 1572864 bytes. A weight of 0 gives a negative
    // number and so no surface.
    const std::int64_t surfaceBytes = (weight - MiB - 4096 * buildings) / 6;
    if (surfaceBytes > 0) {
        SceneWorldProjection::Fields fields;
        fields.visualSurface = SceneWorldVisualSurface{.schemaVersion = 2, .totalByteLength = surfaceBytes};
        bundle->sceneWorld = std::make_shared<const SceneWorldProjection>(std::move(fields));
    }
    return bundle;
}

struct Clocked {
    QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    // The lambda captures this, so a Clocked must stay where it was built: the cache of a copy
    // would read the old object's clock.
    SceneBundleCache cache{[this] { return now; }};
};

TEST(SceneBundleWeight, CountsSurfaceBytesSixTimesAndObjectsButNotFurniture)
{
    auto bundle = std::make_shared<SceneBundle>(*bundleWeighing(MiB + 6 * 1000));
    bundle->decorations.resize(2);
    bundle->voiceRooms.resize(1);
    bundle->assetManifest.resize(3);
    bundle->furniture.resize(50);
    // Two decorations, one voice room and three manifest entries make the six objects; the 50
    // pieces of furniture add nothing.
    EXPECT_EQ(sceneBundleWeight(*bundle), MiB + 6 * 1000 + 4096 * 6);
    // 6000 buildings and no surface: over the limit by objects alone.
    EXPECT_GT(sceneBundleWeight(*bundleWeighing(0, 6000)), sceneCacheMaxWeight);
}

TEST(SceneBundleCache, EntryExpiresAfter300Seconds)
{
    Clocked c;
    const SceneBundlePtr a = bundleWeighing(MiB);
    c.cache.put(QStringLiteral("A"), a);
    c.now = c.now.addSecs(299);
    EXPECT_EQ(c.cache.read(QStringLiteral("A")), a);
    c.now = c.now.addSecs(2); // 301 s after the put; a read does not extend the life
    EXPECT_EQ(c.cache.read(QStringLiteral("A")), nullptr);
    EXPECT_EQ(c.cache.size(), 0);
}

TEST(SceneBundleCache, EvictsTheLeastRecentlyReadByCountAndByWeight)
{
    Clocked c;
    c.cache.put(QStringLiteral("A"), bundleWeighing(MiB));
    c.cache.put(QStringLiteral("B"), bundleWeighing(MiB));
    c.cache.put(QStringLiteral("C"), bundleWeighing(MiB));
    (void)c.cache.read(QStringLiteral("A"));
    // The read of A left B as the least recently used. Four bundles of 1 MiB are far below the
    // weight limit, so here it is the count that evicts.
    c.cache.put(QStringLiteral("D"), bundleWeighing(MiB));
    EXPECT_TRUE(c.cache.read(QStringLiteral("A")));
    EXPECT_FALSE(c.cache.read(QStringLiteral("B")));
    EXPECT_TRUE(c.cache.read(QStringLiteral("C")));

    Clocked w;
    w.cache.put(QStringLiteral("A"), bundleWeighing(10 * MiB));
    w.cache.put(QStringLiteral("B"), bundleWeighing(10 * MiB));
    w.cache.put(QStringLiteral("C"), bundleWeighing(10 * MiB)); // 30 MiB > 24 MiB: A goes
    EXPECT_FALSE(w.cache.read(QStringLiteral("A")));
    EXPECT_TRUE(w.cache.read(QStringLiteral("B")));
    EXPECT_TRUE(w.cache.read(QStringLiteral("C")));
}

TEST(SceneBundleCache, OversizedBundleLeavesTheIslandWithoutAnEntry)
{
    Clocked c;
    c.cache.put(QStringLiteral("A"), bundleWeighing(MiB));
    // Too heavy to be stored, yet the put still removes the older bundle of A, so a later read
    // cannot return the scene it was meant to replace.
    c.cache.put(QStringLiteral("A"), bundleWeighing(0, 6000));
    EXPECT_EQ(c.cache.read(QStringLiteral("A")), nullptr);
    EXPECT_EQ(c.cache.size(), 0);
}

} // namespace
