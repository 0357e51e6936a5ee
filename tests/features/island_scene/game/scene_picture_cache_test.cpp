#include "features/island_scene/game/systems/scene_picture_cache.h"

#include "shared/errors/state_error.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

void drawSomething(QPainter &p) { p.drawLine(0, 0, 10, 10); }

TEST(ScenePictureCache, ReplaysTheHeldKeyAndRecordsAnyOther)
{
    ScenePictureRegistry registry;
    ScenePictureCache cache(registry);
    int recorded = 0;
    const auto draw = [&](QPainter &p) {
        ++recorded;
        drawSomething(p);
    };
    const auto first = cache.resolve(1, draw);
    EXPECT_EQ(cache.resolve(1, draw), first);
    EXPECT_EQ(recorded, 1);
    EXPECT_EQ(registry.storedCount(), 1);

    (void)cache.resolve(2, draw);
    (void)cache.resolve(1, draw);
    EXPECT_EQ(recorded, 3);
    EXPECT_EQ(registry.pictureCount(), 1);
    EXPECT_EQ(registry.storedCount(), 3);
    EXPECT_EQ(registry.replacementCount(), 2);
    EXPECT_EQ(registry.disposedCount(), 2);
    EXPECT_EQ(cache.evictedCount(), 2);
    EXPECT_GT(registry.approximateBytes(), 0) << "a recorded picture has a size";

    ScenePictureCache empty(registry);
    empty.clear();
    EXPECT_EQ(registry.disposedCount(), 2);
}

TEST(ScenePictureRegistry, BudgetIsTwelvePicturesAndSixtyFourMebibytes)
{
    ScenePictureRegistry registry;
    std::int64_t nextSize = 5592405; // 11 of these and one of 5592409 make exactly 64 MiB
    registry.setPictureMeasure([&](const QPicture &) { return nextSize; });
    std::vector<std::unique_ptr<ScenePictureCache>> caches;
    for (int i = 0; i < 12; ++i) {
        nextSize = i == 11 ? 5592409 : 5592405;
        caches.push_back(std::make_unique<ScenePictureCache>(registry));
        (void)caches.back()->resolve(1, drawSomething);
    }
    EXPECT_EQ(registry.pictureCount(), 12);
    EXPECT_EQ(registry.approximateBytes(), 67108864);
    EXPECT_FALSE(registry.isOverBudget()) << "exactly 12 pictures and 64 MiB";

    nextSize = 0;
    caches.push_back(std::make_unique<ScenePictureCache>(registry));
    (void)caches.back()->resolve(1, drawSomething);
    EXPECT_TRUE(registry.isOverBudget()) << "13 pictures";

    ScenePictureRegistry bytes;
    bytes.setPictureMeasure([](const QPicture &) { return std::int64_t(67108865); });
    ScenePictureCache big(bytes);
    (void)big.resolve(1, drawSomething);
    EXPECT_TRUE(bytes.isOverBudget()) << "one picture one byte over 64 MiB";
}

TEST(ScenePictureRegistry, OptionalDetailsGoOnceAndOnlyFromOptionalCaches)
{
    ScenePictureRegistry registry;
    ScenePictureCache required(registry);
    ScenePictureCache optional(registry, /*optional=*/true);
    (void)required.resolve(1, drawSomething);
    (void)optional.resolve(1, drawSomething);
    registry.disableOptionalDetails();
    EXPECT_FALSE(registry.optionalDetailsEnabled());
    EXPECT_EQ(required.size(), 1);
    EXPECT_EQ(optional.size(), 0);
    (void)optional.resolve(2, drawSomething);
    registry.disableOptionalDetails();
    EXPECT_EQ(optional.size(), 1) << "a second call changes nothing";
}

TEST(ScenePictureRegistry, DisposeAllEmptiesOnceAndRefusesNewCaches)
{
    ScenePictureRegistry registry;
    auto cache = std::make_unique<ScenePictureCache>(registry);
    (void)cache->resolve(1, drawSomething);
    EXPECT_TRUE(registry.disposeAll());
    EXPECT_TRUE(registry.isEmpty());
    const int disposed = registry.disposedCount();
    EXPECT_TRUE(registry.disposeAll());
    EXPECT_EQ(registry.disposedCount(), disposed);
    try {
        ScenePictureCache late(registry);
        FAIL() << "registered after disposal";
    } catch (const StateError &error) {
        EXPECT_STREQ(error.what(), "Cannot register a picture cache after disposal.");
    }
    cache.reset(); // a cache outliving disposal unregisters quietly
}

TEST(ScenePictureRegistry, AFailingSizeQueryCountsZeroBytes)
{
    ScenePictureRegistry registry;
    registry.setPictureMeasure([](const QPicture &) -> std::int64_t { throw std::runtime_error("no size"); });
    ScenePictureCache cache(registry);
    (void)cache.resolve(1, drawSomething);
    EXPECT_EQ(registry.pictureCount(), 1);
    EXPECT_EQ(registry.approximateBytes(), 0);
}

} // namespace
