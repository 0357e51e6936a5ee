/*
 * Checks how avatar images get from a source into a cache of decoded pictures. Syncing members
 * makes the cache ask the source to load their media; when the bytes arrive the source signals a
 * change, and the cache decodes them in a later microtask, stores the image and reports a change
 * of its own. A virtual scheduler runs those microtasks on demand, so a test can act between
 * arrival and decoding. The last test covers the adapter that turns the real avatar controller
 * into such a source.
 */
#include "features/island_scene_model/game/systems/island_scene_avatar_image_cache.h"
#include "../../media/declared_png.h"

#include "base/async/virtual_scheduler.h"

#include <QBuffer>
#include <QHash>

#include <gtest/gtest.h>

namespace {

// The picture is deliberately not square: 200 by 120 goes in, and the cache must still give out 64
// by 64.
QByteArray pngBytes(QColor colour)
{
    return media_test::pngOf(QSize(200, 120), colour);
}

// Loading merely records the request as island/media, and nothing arrives until the test calls
// arrive. It holds a single listener, which ending the subscription clears.
class FakeAvatarSource final : public SceneAvatarImageSource {
public:
    QHash<QString, Entry> entries;
    QStringList loads;
    std::function<void()> listener;

    Entry entry(const QString &id) const override { return entries.value(id); }
    void ensureLoaded(const QString &islandId, const QString &id) override { loads.append(islandId + u'/' + id); }
    async::Subscription onChanged(std::function<void()> l) override
    {
        listener = std::move(l);
        return async::Subscription([this] { listener = {}; });
    }
    void arrive(const QString &id, const QByteArray &bytes)
    {
        // The entry is stored before the listener runs, because the listener gets no arguments and
        // has to look the entry up.
        entries.insert(id, Entry{Status::ready, {}, bytes});
        if (listener) listener();
    }
};

IslandSceneCharacter member(int i, bool self = false)
{
    IslandSceneCharacter c;
    c.userId = QStringLiteral("u%1").arg(i);
    c.avatarMediaId = QStringLiteral("m%1").arg(i);
    c.isSelf = self;
    return c;
}

class AvatarImages : public testing::Test {
protected:
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakeAvatarSource> source = std::make_shared<FakeAvatarSource>();
    int changes = 0;
    // Declared last because its initialiser uses the scheduler, the source and the counter; it is
    // also destroyed before them.
    IslandSceneAvatarImageCache cache{scheduler, source, QStringLiteral("isl-1"), [this] { ++changes; }};
};

TEST_F(AvatarImages, LoadsDecodesAtSixtyFourPixelsAndNotifies)
{
    cache.sync({member(1), member(2)});
    EXPECT_EQ(source->loads, (QStringList{QStringLiteral("isl-1/m1"), QStringLiteral("isl-1/m2")}));
    source->arrive(QStringLiteral("m1"), pngBytes(Qt::red));
    EXPECT_EQ(cache.length(), 0) << "decodes run in a later microtask";
    scheduler.runMicrotasks();
    ASSERT_EQ(cache.length(), 1);
    EXPECT_EQ(changes, 1);
    // Ids are trimmed on lookup, so the padded one finds the image stored for m1.
    const auto image = cache.imageFor(QStringLiteral("  m1 "));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(64, 64));

    // Bytes that cannot be decoded store nothing and report no change, so both counts stay at 1.
    source->arrive(QStringLiteral("m2"), QByteArray("not an image"));
    scheduler.runMicrotasks();
    EXPECT_EQ(cache.length(), 1) << "a failed decode is not stored";
    EXPECT_EQ(changes, 1);
}

TEST_F(AvatarImages, WantsTheOwnAvatarFirstAndAtMostThirtyTwo)
{
    QList<IslandSceneCharacter> members;
    // The own member comes last of 33. It is moved to the front, and the others keep their order:
    // m32, then m0 to m30, makes 32, and m31 no longer fits.
    for (int i = 0; i < 33; ++i) {
        members.append(member(i, i == 32));
    }
    IslandSceneCharacter blank = member(99);
    blank.avatarMediaId = QStringLiteral("   ");
    members.append(blank);
    cache.sync(members);
    ASSERT_EQ(cache.wanted().size(), 32);
    EXPECT_EQ(cache.wanted().first(), u"m32");
    EXPECT_EQ(cache.wanted().last(), u"m30");
    EXPECT_FALSE(cache.wanted().contains(QStringLiteral("m31")));
}

TEST_F(AvatarImages, DisposedWhileDecodingDropsTheResultSilently)
{
    cache.sync({member(1)});
    source->arrive(QStringLiteral("m1"), pngBytes(Qt::blue));
    // Disposed after the bytes arrived but before the microtask that decodes them. The pending
    // work must then neither store an image nor call back into the owner.
    cache.dispose();
    scheduler.runMicrotasks();
    EXPECT_EQ(cache.length(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(source->listener) << "unsubscribed from the controller";
    EXPECT_FALSE(cache.imageFor(QStringLiteral("m1")));
}

} // namespace

#include "features/media/controllers/avatar_image_controller.h"

namespace {

TEST(AvatarImageControllerSource, ForwardsChangesUntilTheSubscriptionEnds)
{
    bool active = false;
    AvatarImageController controller(nullptr, [&active] { return active; });
    const auto source = SceneAvatarImageSource::of(controller);
    EXPECT_EQ(source->entry(QStringLiteral("m1")).status, SceneAvatarImageSource::Status::unavailable)
        << "an inactive controller has nothing";
    int changes = 0;
    {
        // The inner scope ends the subscription by destroying it, so the second signal must leave
        // the count at 1.
        async::Subscription subscription = source->onChanged([&] { ++changes; });
        emit controller.changed();
        EXPECT_EQ(changes, 1);
    }
    emit controller.changed();
    EXPECT_EQ(changes, 1);
}

} // namespace
