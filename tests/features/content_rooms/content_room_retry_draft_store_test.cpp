// Retry drafts and persisted unsent text, over an in-memory preferences store in virtual time:
// budgets and lifetimes, the message id that outlives a restart, refused inputs, account
// discards, a stored document that cannot be read, and a checkpoint against a storage that does
// not answer.

#include "features/content_rooms/data/content_room_retry_draft_store.h"
#include "base/async/virtual_scheduler.h"
#include "shared/json/json.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString kKey = QStringLiteral("vantrel.contentRooms.unsentText.v1");
const TextChatCacheScope scope{"usr_1", "isl_1", "bld_1"};

class DraftStores : public testing::Test {
protected:
    std::shared_ptr<ContentRoomRetryDraftStore> makeStore(std::shared_ptr<PreferencesStore> preferences)
    {
        std::shared_ptr<async::Scheduler> unowned(&scheduler, [](async::Scheduler *) {});
        return ContentRoomRetryDraftStore::create(
            {.scheduler = unowned, .preferences = [preferences] { return preferences; }});
    }

    // Runs the task in virtual time (at most `limit`) and gives its result.
    template <typename T>
    T run(QCoro::Task<T> task, async::Millis limit = 10s)
    {
        auto future = async::SharedFuture<T>::fromTask(std::move(task));
        for (async::Millis spent{0}; !future.isReady() && spent < limit; spent += 10ms) {
            scheduler.advance(10ms);
        }
        EXPECT_TRUE(future.isReady());
        if constexpr (!std::is_void_v<T>) {
            return future.result();
        }
    }

    void settle() { scheduler.advance(100ms); }

    nlohmann::ordered_json storedEntries()
    {
        const auto value = preferences->peek(kKey);
        return value ? vantrel::test::parseJsonText(value->get<std::string>())["entries"] : nlohmann::ordered_json::array();
    }

    async::VirtualScheduler scheduler;
    std::shared_ptr<FakePreferencesStore> preferences = std::make_shared<FakePreferencesStore>();
    std::shared_ptr<ContentRoomRetryDraftStore> store = makeStore(preferences);
};

TEST_F(DraftStores, RetryDraftsKeepEightForThirtyMinutesAndAReadRefreshesOne)
{
    for (int i = 0; i < 8; ++i) {
        store->write(QStringLiteral("k%1").arg(i), {QStringLiteral("c%1").arg(i), std::nullopt});
    }
    EXPECT_TRUE(store->read(QStringLiteral("k0"))); // now the most recent
    store->write(QStringLiteral("k8"), {QStringLiteral("c8"), QStringLiteral("ma_8")});
    EXPECT_TRUE(store->read(QStringLiteral("k0")));
    EXPECT_FALSE(store->read(QStringLiteral("k1"))) << "the least recently used went";
    EXPECT_EQ(store->read(QStringLiteral("k8")), (ContentRoomRetryDraft{QStringLiteral("c8"), QStringLiteral("ma_8")}));
    scheduler.advance(30min);
    EXPECT_FALSE(store->read(QStringLiteral("k8")));
    EXPECT_EQ(store->textRetryKey(scope, QStringLiteral("  你好 ")), QStringLiteral("chat:isl_1:bld_1:TEXT:你好"));
}

TEST_F(DraftStores, UnsentTextComesBackAfterARestartWithTheMessageIdOfAFailedSend)
{
    const auto retries = makeStore(nullptr);
    store->saveTextDraft(scope, QStringLiteral("晚上见 "));
    // A send of that text failed: the controller kept its id in the retry drafts.
    retries->write(store->textRetryKey(scope, QStringLiteral("晚上见")), {QStringLiteral("cmid-1"), std::nullopt});
    EXPECT_TRUE(run(store->checkpointTextDrafts(QStringLiteral("usr_1"), retries)));
    const auto entries = storedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["text"], "晚上见 ");
    EXPECT_EQ(entries[0]["clientMessageId"], "cmid-1");
    EXPECT_EQ(entries[0].begin().key(), "accountId");

    const auto restarted = makeStore(preferences);
    scheduler.advance(29min);
    const auto record = run(restarted->readTextDraftRecord(scope));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, "晚上见 ");
    EXPECT_EQ(record->clientMessageId, "cmid-1");
    // White space around the same text keeps the id; other text does not.
    restarted->saveTextDraft(scope, QStringLiteral(" 晚上见  "));
    EXPECT_EQ(restarted->currentInput(scope)->clientMessageId, "cmid-1");
    restarted->saveTextDraft(scope, QStringLiteral("明早见"));
    EXPECT_EQ(restarted->currentInput(scope)->clientMessageId, std::nullopt);

    scheduler.advance(31min);
    EXPECT_FALSE(run(makeStore(preferences)->readTextDraftRecord(TextChatCacheScope{"usr_1", "isl_1", "bld_1"})))
        << "more than 30 minutes after the last save";
}

TEST_F(DraftStores, AnInputOver2000CodePointsIsNotStoredAndFailsTheCheckpointUntilShortened)
{
    store->saveTextDraft(scope, QStringLiteral("短的"));
    settle();
    QString astral;
    for (int i = 0; i < 2000; ++i) {
        astral += QString::fromUcs4(U"😀", 1);
    }
    store->saveTextDraft(scope, astral); // 2000 code points, 4000 code units: fine
    settle();
    EXPECT_EQ(storedEntries()[0]["text"], astral.toStdString());
    store->saveTextDraft(scope, astral + u'x');
    settle();
    EXPECT_EQ(storedEntries()[0]["text"], astral.toStdString()) << "the previous row stays";
    EXPECT_FALSE(run(store->checkpointTextDrafts(QStringLiteral("usr_1"), nullptr)));
    store->saveTextDraft(scope, QStringLiteral("改短了"));
    EXPECT_TRUE(run(store->checkpointTextDrafts(QStringLiteral("usr_1"), nullptr)));
}

TEST_F(DraftStores, NineRoomsKeepTheEightMostRecentAndSendingWhileTypingKeepsTheNewText)
{
    for (int i = 1; i <= 9; ++i) {
        store->saveTextDraft({"usr_1", "isl_1", QStringLiteral("bld_%1").arg(i)}, QStringLiteral("房间 %1").arg(i));
        scheduler.advance(1s);
    }
    settle();
    const auto entries = storedEntries();
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0]["buildingId"], "bld_2");
    EXPECT_FALSE(store->currentInput({"usr_1", "isl_1", "bld_1"}));

    const TextChatCacheScope room{"usr_1", "isl_1", "bld_9"};
    const auto captured = store->captureTextDraft(room, QStringLiteral("房间 9"));
    ASSERT_TRUE(captured);
    store->saveTextDraft(room, QStringLiteral("房间 9，还有"));
    store->discardSentTextDraft(room, QStringLiteral("房间 9"), captured);
    settle();
    EXPECT_EQ(store->currentInput(room)->text, "房间 9，还有");
    const auto again = store->captureTextDraft(room, QStringLiteral("房间 9，还有"));
    store->discardSentTextDraft(room, QStringLiteral("房间 9，还有"), again);
    settle();
    EXPECT_EQ(storedEntries().size(), 7u) << "a sent input leaves storage";
}

TEST_F(DraftStores, SigningOutRemovesTheAccountsRowsAndAReadMeanwhileGivesNothing)
{
    const auto slow = std::make_shared<FakePreferencesStore>(scheduler, fakes::StoreDelays{.read = 50ms, .write = 50ms});
    const auto drafts = makeStore(slow);
    drafts->saveTextDraft(scope, QStringLiteral("我的"));
    drafts->saveTextDraft({"usr_2", "isl_1", "bld_1"}, QStringLiteral("别人的"));
    scheduler.advance(1s);
    drafts->discardActorTextDrafts(QStringLiteral("usr_1"));
    auto read = async::SharedFuture<std::optional<UnsentTextRecord>>::fromTask(drafts->readTextDraftRecord(scope));
    scheduler.advance(1s);
    ASSERT_TRUE(read.isReady());
    EXPECT_FALSE(read.result());
    const auto stored = vantrel::test::parseJsonText(slow->peek(kKey)->get<std::string>())["entries"];
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["accountId"], "usr_2");
    EXPECT_FALSE(drafts->textFailure());
}

TEST_F(DraftStores, AnUnreadableDocumentIsRemovedSoItBlocksNeitherInputNorTheCheckpoint)
{
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (int i = 0; i < 9; ++i) {
        entries.push_back({{"accountId", "usr_1"}, {"islandId", "isl_1"}, {"buildingId", "b"}, {"text", "t"},
                           {"savedAt", "2027-01-15T08:00:00Z"}});
    }
    preferences->seed(kKey, nlohmann::ordered_json(nlohmann::ordered_json{{"version", 1}, {"entries", entries}}.dump()));
    try {
        (void)run(store->readTextDraftRecord(scope));
        ADD_FAILURE() << "read";
    } catch (const std::exception &error) {
        EXPECT_STREQ(error.what(), "Text draft count");
    }
    EXPECT_FALSE(preferences->peek(kKey)) << "removed, not read again and again";
    store->saveTextDraft(scope, QStringLiteral("还在"));
    EXPECT_TRUE(run(store->checkpointTextDrafts(QStringLiteral("usr_1"), nullptr)));
    EXPECT_EQ(storedEntries()[0]["text"], "还在");
}

TEST_F(DraftStores, AnEntrySavedInTheFutureIsIgnored)
{
    const QString later = scheduler.wallNow().addSecs(60).toString(Qt::ISODateWithMs);
    const nlohmann::ordered_json document{
        {"version", 1},
        {"entries", nlohmann::ordered_json::array({{{"accountId", "usr_1"}, {"islandId", "isl_1"}, {"buildingId", "bld_1"},
                                                    {"text", "未来"}, {"savedAt", later.toStdString()}}})}};
    preferences->seed(kKey, nlohmann::ordered_json(document.dump()));
    EXPECT_FALSE(run(store->readTextDraftRecord(scope)));
}

TEST_F(DraftStores, ACheckpointGivesUpAfterTwoSecondsOfSilence)
{
    const auto stuck = std::make_shared<FakePreferencesStore>(scheduler, fakes::StoreDelays{.read = 5s, .write = 5s});
    const auto drafts = makeStore(stuck);
    drafts->saveTextDraft(scope, QStringLiteral("来不及"));
    auto checkpoint = async::SharedFuture<bool>::fromTask(drafts->checkpointTextDrafts(QStringLiteral("usr_1"), nullptr));
    scheduler.advance(1999ms);
    EXPECT_FALSE(checkpoint.isReady());
    scheduler.advance(1ms);
    ASSERT_TRUE(checkpoint.isReady());
    EXPECT_FALSE(checkpoint.result());
    scheduler.advance(30s); // the store still answers in the end
}

} // namespace
