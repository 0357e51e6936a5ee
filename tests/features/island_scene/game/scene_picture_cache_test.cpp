/*
 * Exercises the picture cache and the registry that counts for it. A cache holds one picture under
 * one key: the same key replays it, another key records again and either keeps the held picture,
 * when the recordings are equal, or replaces it. Caches register with the registry on
 * construction, and the registry sums pictures and bytes against a budget, drops optional pictures
 * and finally disposes of them all. Tests put their own measure into the registry to set sizes
 * exactly.
 */
#include "features/island_scene_model/game/systems/scene_picture_cache.h"

#include "shared/errors/state_error.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Draws the same line on each call, so recordings made under different keys come out equal.
void drawSomething(QPainter &p) { p.drawLine(0, 0, 10, 10); }

TEST(ScenePictureCache, ReplaysTheHeldKeyAndRecordsAnyOther)
{
    ScenePictureRegistry registry;
    ScenePictureCache cache(registry);
    int recorded = 0;
    const auto draw = [&](QPainter &p) {
        ++recorded;
        p.drawLine(0, 0, recorded, 10); // a recording unlike the one held
    };
    const auto first = cache.resolve(1, draw);
    // The held key returns the same picture without running the draw function, so the counter
    // stays at 1.
    EXPECT_EQ(cache.resolve(1, draw), first);
    EXPECT_EQ(recorded, 1);
    EXPECT_EQ(registry.storedCount(), 1);

    (void)cache.resolve(2, draw);
    (void)cache.resolve(1, draw);
    // Key 1 was pushed out by key 2, so coming back to it records again: keys 1, 2, 1 make three
    // recordings, two replacements and one picture still held.
    EXPECT_EQ(recorded, 3);
    EXPECT_EQ(registry.pictureCount(), 1);
    EXPECT_EQ(registry.storedCount(), 3);
    EXPECT_EQ(registry.replacementCount(), 2);
    EXPECT_EQ(registry.disposedCount(), 2);
    EXPECT_EQ(cache.evictedCount(), 2);
    EXPECT_GT(registry.approximateBytes(), 0) << "a recorded picture has a size";

    ScenePictureCache empty(registry);
    empty.clear();
    // Clearing a cache that holds nothing must not count as a disposal.
    EXPECT_EQ(registry.disposedCount(), 2);
}

// A new key whose recording is the held one keeps the held picture (and whatever was made from it);
// any difference in the recording stores the new one.
TEST(ScenePictureCache, ARecordingEqualToTheHeldOneKeepsTheHeldPicture)
{
    ScenePictureRegistry registry;
    ScenePictureCache cache(registry);
    const auto first = cache.resolve(1, drawSomething);
    // Key 2 does record, but the result equals the held picture, which stays and is filed under
    // the new key. That is why the next call is a plain hit and the kept count remains 1.
    EXPECT_EQ(cache.resolve(2, drawSomething), first);
    EXPECT_EQ(cache.resolve(2, drawSomething), first) << "now held under the new key";
    EXPECT_EQ(registry.keptCount(), 1);
    EXPECT_EQ(registry.storedCount(), 1);
    EXPECT_EQ(registry.pictureCount(), 1);
    // One end point differs by a single unit, which is enough to store a new picture.
    const auto other = cache.resolve(3, [](QPainter &p) { p.drawLine(0, 0, 10, 11); });
    EXPECT_NE(other, first);
    EXPECT_EQ(registry.storedCount(), 2);
    EXPECT_EQ(registry.keptCount(), 1);
    EXPECT_EQ(registry.pictureCount(), 1);
}

// The cache answers a recorded picture's bounds without verifying its data; they are the bounds
// Qt reads from that data, for strokes past the origin, text, images and nothing at all.
TEST(ScenePictureCache, RecordedBoundsAreThoseQtReadsFromTheData)
{
    QImage sprite(7, 5, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::red);
    const std::vector<std::function<void(QPainter &)>> drawings{
        [](QPainter &) {},
        [](QPainter &p) { p.fillRect(QRectF(0, 0, 1280, 800), Qt::blue); },
        [](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            // The round-capped pen reaches 11.5 units beyond the line's ends, so the bounds must
            // cover more than its coordinates.
            p.setPen(QPen(Qt::red, 23, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(-102.4, 111.3), QPointF(1380.5, -64));
        },
        [](QPainter &p) {
            p.scale(1.5, 1.5);
            p.drawText(QPointF(40, 30), QStringLiteral("汀澜屿"));
        },
        [&](QPainter &p) { p.drawImage(QPointF(-3.5, 9.25), sprite); },
    };
    ScenePictureRegistry registry;
    ScenePictureCache cache(registry);
    for (std::size_t i = 0; i < drawings.size(); ++i) {
        const ScenePictureCache::PicturePtr picture = cache.resolve(i, drawings[i]);
        QPicture reread;
        // Loading the raw data into a fresh picture makes Qt work out the bounds itself,
        // independently of what the cache answered.
        reread.setData(picture->data(), picture->size());
        EXPECT_EQ(picture->boundingRect(), reread.boundingRect()) << "drawing " << i;
        QImage replayed(64, 64, QImage::Format_ARGB32_Premultiplied);
        replayed.fill(Qt::transparent);
        // The temporary painter ends with this statement, so the image is complete before it is
        // compared.
        QPainter(&replayed).drawPicture(0, 0, *picture);
        QImage expected(64, 64, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        QPainter(&expected).drawPicture(0, 0, reread);
        EXPECT_EQ(replayed, expected) << "drawing " << i << " still replays";
    }
}

TEST(ScenePictureRegistry, BudgetIsTwelvePicturesAndSixtyFourMebibytes)
{
    ScenePictureRegistry registry;
    std::int64_t nextSize = 5592405; // 11 of these and one of 5592409 make exactly 64 MiB
    // Captures nextSize by reference, so assigning it before a resolve sets the size of the
    // picture recorded next.
    registry.setPictureMeasure([&](const QPicture &) { return nextSize; });
    // Declared after the registry and so destroyed before it, because a cache unregisters itself
    // when it goes.
    std::vector<std::unique_ptr<ScenePictureCache>> caches;
    for (int i = 0; i < 12; ++i) {
        nextSize = i == 11 ? 5592409 : 5592405;
        caches.push_back(std::make_unique<ScenePictureCache>(registry));
        (void)caches.back()->resolve(1, drawSomething);
    }
    EXPECT_EQ(registry.pictureCount(), 12);
    EXPECT_EQ(registry.approximateBytes(), 67108864);
    EXPECT_FALSE(registry.isOverBudget()) << "exactly 12 pictures and 64 MiB";

    // A picture of zero bytes leaves the total at exactly 64 MiB, so only the count of 13 can
    // exceed the budget.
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
    // The optional cache has recorded again since the first call. If the second were not a no-op
    // it would empty that cache and the size would be 0.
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
    // Repeating the disposal still reports success but must not count the same pictures again.
    EXPECT_TRUE(registry.disposeAll());
    EXPECT_EQ(registry.disposedCount(), disposed);
    try {
        // The constructor has to throw; reaching the next line means the registry accepted a cache
        // after disposal.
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
    // The registry must absorb the exception: the picture is still held and counted, with zero
    // bytes.
    registry.setPictureMeasure([](const QPicture &) -> std::int64_t { throw std::runtime_error("no size"); });
    ScenePictureCache cache(registry);
    (void)cache.resolve(1, drawSomething);
    EXPECT_EQ(registry.pictureCount(), 1);
    EXPECT_EQ(registry.approximateBytes(), 0);
}

} // namespace
