// The in-memory session storage (budget, recency, pins) and the chat timeline cache on top of it
// (what it keeps, what reads back, what it removes as unreadable).

#include "features/content_rooms/data/content_room_session_storage.h"
#include "features/content_rooms/data/text_chat_timeline_cache_store.h"
#include "shared/json/json.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The ids match those set by message() below; the cache keeps messages of the scope's own room, so
// the two have to agree.
const TextChatCacheScope scope{"usr_1", "isl_1", "bld_1"};
const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC);

// The building can be changed to make a message that belongs to another room. Ids are not padded
// here: message(31) is "msg_31".
TextChatMessage message(int n, QString buildingId = QStringLiteral("bld_1"))
{
    TextChatMessage m;
    m.id = QStringLiteral("msg_%1").arg(n);
    m.islandId = QStringLiteral("isl_1");
    m.buildingId = std::move(buildingId);
    m.kind = TextChatMessageKind::text;
    m.text = QStringLiteral("第 %1 条").arg(n);
    m.author = {QStringLiteral("mem_1"), QStringLiteral("阿岚"), std::nullopt};
    m.status = ContentRoomItemStatus::active;
    m.createdAt = start.addSecs(n);
    m.updatedAt = m.createdAt;
    return m;
}

// Messages 1 to count, oldest first, so the newest are at the end, where the cache takes them
// from. A count of 0 gives an empty list.
QList<TextChatMessage> messages(int count)
{
    QList<TextChatMessage> list;
    for (int n = 1; n <= count; ++n) {
        list.append(message(n));
    }
    return list;
}

TEST(InMemoryContentRoomSessionStorage, EvictsTheLeastRecentlyUsedUnpinnedKey)
{
    InMemoryContentRoomSessionStorage storage;
    for (int i = 0; i < 8; ++i) {
        storage.write(QStringLiteral("k%1").arg(i), QStringLiteral("v"));
    }
    (void)storage.read(QStringLiteral("k0")); // recently read: survives an older one
    // After the read of k0, k1 is the oldest key and would be the first to go. Pinned, it is
    // passed over, so k8 pushes out k2 and k9 pushes out k3. It stays first in the list, so
    // pinning does not count as use.
    storage.pin(QStringLiteral("k1"));
    storage.write(QStringLiteral("k8"), QStringLiteral("v"));
    storage.write(QStringLiteral("k9"), QStringLiteral("v"));
    EXPECT_EQ(storage.keys(), (QList<QString>{"k1", "k4", "k5", "k6", "k7", "k0", "k8", "k9"})); // recency order
}

TEST(InMemoryContentRoomSessionStorage, PinnedEntriesStayOverBudgetUntilUnpinned)
{
    InMemoryContentRoomSessionStorage storage;
    const QString big(700 * 1024, u'a'); // three of these pass 2 MiB
    for (int i = 0; i < 4; ++i) {
        const QString key = QStringLiteral("k%1").arg(i);
        storage.pin(key);
        storage.write(key, big);
    }
    // About 2.7 MiB are stored, but nothing may be removed while all four are pinned.
    EXPECT_EQ(storage.entryCount(), 4);
    // Pins are counted: k0 now has two and becomes removable after the second unpin.
    storage.pin(QStringLiteral("k0")); // twice
    storage.unpin(QStringLiteral("k0"));
    EXPECT_EQ(storage.entryCount(), 4) << "one pin is left";
    storage.unpin(QStringLiteral("k0"));
    storage.unpin(QStringLiteral("k1"));
    // Removing k0 leaves 2,150,400 bytes, still over 2,097,152, so k1 goes as soon as it is
    // unpinned. The remaining 1,433,600 fit.
    EXPECT_EQ(storage.keys(), (QList<QString>{"k2", "k3"}));
    EXPECT_LE(storage.usedBytes(), InMemoryContentRoomSessionStorage::maxBytes);

    storage.write(QStringLiteral("vantrel.contentRooms.textChat.v1.x"), QStringLiteral("v"));
    // Removes by key prefix; k2 and k3 do not begin with it and stay.
    storage.clearNamespace(QStringLiteral("vantrel.contentRooms.textChat.v1."));
    EXPECT_EQ(storage.keys(), (QList<QString>{"k2", "k3"}));
}

// The cache reads `now` through the fixture, so a test moves the clock by assigning to it. The
// storage is declared before the cache because the cache is built from it.
class TimelineCache : public testing::Test {
protected:
    std::shared_ptr<InMemoryContentRoomSessionStorage> storage = std::make_shared<InMemoryContentRoomSessionStorage>();
    QDateTime now = start;
    TextChatTimelineCacheStore cache{storage, [this] { return now; }};

    // The stored snapshot as JSON, edited, stored again.
    void editStored(const std::function<void(Json &)> &edit)
    {
        // Needs a snapshot stored beforehand, as the optional is dereferenced unchecked. Writing
        // straight to the storage bypasses the cache's writing side and so tests what it checks on
        // reading.
        Json json = vantrel::test::parseJsonText(storage->read(scope.storageKey())->toStdString());
        edit(json);
        storage->write(scope.storageKey(), QString::fromStdString(json.dump()));
    }
};

TEST_F(TimelineCache, KeepsTheLast120MessagesOfTheRoomWithItsPosition)
{
    QList<TextChatMessage> written = messages(150);
    // A message of another building in the middle of the list; it must not be kept.
    written.insert(3, message(999, QStringLiteral("bld_other")));
    cache.writeTimeline(scope, written, true, TextChatViewportSnapshot{320.5, false});
    const auto snapshot = cache.read(scope);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->messages.size(), 120);
    // 150 messages less the last 120 leaves 30 out, so the first one kept is number 31.
    EXPECT_EQ(snapshot->messages.first().id, "msg_31");
    EXPECT_EQ(snapshot->messages.last(), message(150));
    EXPECT_TRUE(snapshot->canSend);
    EXPECT_EQ(snapshot->viewport, (TextChatViewportSnapshot{320.5, false}));
    EXPECT_EQ(snapshot->savedAt, start);
}

TEST_F(TimelineCache, AViewportWriteKeepsTheSavedTimeAndNeedsASnapshot)
{
    // With nothing stored, a position alone does not create a snapshot.
    cache.writeViewport(scope, {10, true});
    EXPECT_FALSE(storage->read(scope.storageKey()));
    cache.writeTimeline(scope, messages(2), false, std::nullopt);
    // Ten minutes later the position changes but the saved time does not. Otherwise scrolling
    // would make an old timeline look newly loaded.
    now = start.addSecs(600);
    cache.writeViewport(scope, {44, false});
    const auto snapshot = cache.read(scope);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->savedAt, start);
    EXPECT_EQ(snapshot->viewport, (TextChatViewportSnapshot{44, false}));
}

TEST_F(TimelineCache, TooOldOrFutureSnapshotsReadAsAbsentAndAreRemoved)
{
    cache.writeTimeline(scope, messages(1), true, std::nullopt);
    // At 31 minutes the snapshot is too old. The read reports it as absent and also deletes it, as
    // the next line checks in the storage.
    now = start.addSecs(31 * 60);
    EXPECT_FALSE(cache.read(scope));
    EXPECT_FALSE(storage->read(scope.storageKey()));

    now = start.addSecs(-6 * 60);
    cache.writeTimeline(scope, messages(1), true, std::nullopt);
    // Saved at minus 6 minutes and read at minus 12, so the saved time lies six minutes in the
    // future, as after a clock set back. That is too far.
    now = start.addSecs(-12 * 60);
    EXPECT_FALSE(cache.read(scope)) << "six minutes ahead";
    // Saved at minus 10 minutes and read at minus 14: four minutes ahead is still accepted, which
    // tolerates small corrections of the clock.
    now = start.addSecs(-6 * 60 - 4 * 60);
    cache.writeTimeline(scope, messages(1), true, std::nullopt);
    now = start.addSecs(-6 * 60 - 8 * 60);
    EXPECT_TRUE(cache.read(scope)) << "four minutes ahead";
}

// One edit of a stored snapshot and whether it may still be read. The name becomes part of the
// test name, so it has to be unique and made of letters, digits and underscores.
struct StoredCase {
    const char *name;
    std::function<void(Json &)> edit;
    bool readable;
};

class TimelineCacheStored : public TimelineCache, public testing::WithParamInterface<StoredCase> {};

TEST_P(TimelineCacheStored, UnreadableSnapshotsAreRemoved)
{
    cache.writeTimeline(scope, messages(2), true, TextChatViewportSnapshot{1, false});
    editStored(GetParam().edit);
    // This read has to come before the check of the storage, because it is the read that removes
    // an unreadable snapshot.
    EXPECT_EQ(cache.read(scope).has_value(), GetParam().readable);
    EXPECT_EQ(storage->read(scope.storageKey()).has_value(), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimelineCacheStored,
    testing::Values(
        StoredCase{"as_written", [](Json &) {}, true},
        StoredCase{"version_2", [](Json &s) { s["version"] = 2; }, false},
        StoredCase{"http_link", [](Json &s) { s["messages"][0]["linkUrl"] = "http://example.com"; }, false},
        StoredCase{"link_with_user", [](Json &s) { s["messages"][0]["linkUrl"] = "https://u@example.com"; }, false},
        StoredCase{"https_link", [](Json &s) { s["messages"][0]["linkUrl"] = "https://example.com/x"; }, true},
        StoredCase{"offset_at_limit", [](Json &s) { s["viewport"]["offset"] = 10000000; }, true},
        StoredCase{"offset_over_limit", [](Json &s) { s["viewport"]["offset"] = 10000000.5; }, false},
        StoredCase{"negative_offset", [](Json &s) { s["viewport"]["offset"] = -1; }, false},
        StoredCase{"kind_not_a_value_name", [](Json &s) { s["messages"][0]["kind"] = "TEXT"; }, false},
        StoredCase{"media_too_big", [](Json &s) {
                       // One byte over 1 GiB; the other fields are ordinary, so the size is what
                       // makes the snapshot unreadable.
                       s["messages"][0]["mediaAsset"] = Json::parse(R"({"id":"m","kind":"CHAT_IMAGE","mimeType":"image/png",
                           "sizeBytes":1073741825,"durationMs":null,"status":"COMPLETED"})");
                   }, false},
        StoredCase{"can_send_as_text", [](Json &s) { s["canSend"] = "true"; }, false},
        StoredCase{"message_not_an_object", [](Json &s) { s["messages"][1] = 1; }, false}),
    [](const testing::TestParamInfo<StoredCase> &info) { return info.param.name; });

TEST_F(TimelineCache, AnInfiniteOffsetIsNoSnapshotEither)
{
    cache.writeTimeline(scope, messages(1), true, TextChatViewportSnapshot{1, false});
    QString text = *storage->read(scope.storageKey());
    // Edited as text because JSON has no way to write infinity, while 1e999 is a well-formed
    // number beyond the range of a double. The pattern relies on the offset being stored as 1.0;
    // if it stopped matching, the snapshot would stay readable and the test would fail.
    text.replace(QStringLiteral("\"offset\":1.0"), QStringLiteral("\"offset\":1e999"));
    storage->write(scope.storageKey(), text);
    EXPECT_FALSE(cache.read(scope));
}

TEST(TextChatCacheScope, TheKeyIsTheDigestOfAccountIslandAndBuilding)
{
    const QString key = scope.storageKey();
    EXPECT_TRUE(key.startsWith(QStringLiteral("vantrel.contentRooms.textChat.v1.")));
    // The prefix has 33 characters, which leaves 64 for the digest whatever the length of the ids.
    EXPECT_EQ(key.size(), 33 + 64);
    EXPECT_EQ(key, (TextChatCacheScope{"usr_1", "isl_1", "bld_1"}).storageKey());
    // Another account in the same room gets another key, so one user's timeline is not shown to
    // the next.
    EXPECT_NE(key, (TextChatCacheScope{"usr_2", "isl_1", "bld_1"}).storageKey());
    // The separator keeps "a"+"bc" apart from "ab"+"c".
    EXPECT_NE((TextChatCacheScope{"a", "bc", "d"}).storageKey(), (TextChatCacheScope{"ab", "c", "d"}).storageKey());
}

} // namespace
