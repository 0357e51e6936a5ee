// What screen sharing keeps on the device and for the diagnostics page: the device id of each
// user in the preferences, and the privacy-safe record of the last attempts.

#include "base/async/virtual_scheduler.h"
#include "features/screen_sharing/controllers/screen_device_identity.h"
#include "features/screen_sharing/controllers/screen_share_diagnostics_store.h"
#include "features/screen_sharing/controllers/screen_share_state.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "support/async_wait.h"
#include "support/fakes/fake_preferences_store.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vantrel::test::awaitResult;

// One user's id is followed from its creation through a restart, a damaged entry and a failed
// write. The instances share nothing but the preferences, so what one learns from another can only
// have passed through the stored value.
TEST(PersistentScreenDeviceIdentityTest, KeepsOneIdPerUserAndReplacesWhatIsNoId)
{
    auto prefs = std::make_shared<FakePreferencesStore>();
    PersistentScreenDeviceIdentity identity(prefs);
    // The id has 13 bytes, which base64 turns into 20 characters. The last group holds a single
    // byte, hence the two padding signs. Changing this form would orphan the ids already stored
    // under it.
    const QString key = PersistentScreenDeviceIdentity::preferenceKey(QStringLiteral("usr_demo_0001"));
    // The padded base64url of the user id.
    EXPECT_EQ(key, QStringLiteral("screenShare.device.v1.dXNyX2RlbW9fMDAwMQ=="));

    // Nothing is stored yet, so this call creates the id. The pattern demands a lower-case random
    // UUID: the third group starts with version 4 and the fourth with a variant digit of 8, 9, a
    // or b.
    const QString first = awaitResult(identity.forUser(QStringLiteral("usr_demo_0001")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(first)
                    .hasMatch())
        << first.toStdString();
    // A restart reads the same id; another user gets their own.
    PersistentScreenDeviceIdentity restarted(prefs);
    EXPECT_EQ(awaitResult(restarted.forUser(QStringLiteral("usr_demo_0001"))), first);
    EXPECT_NE(awaitResult(restarted.forUser(QStringLiteral("usr_demo_0003"))), first);

    // The bad value is put in after this instance has already answered for the same user. An
    // instance answering from memory would return the earlier id and leave the bad value in place,
    // which the last check of this step would catch.
    prefs->seed(key, Json("not-a-uuid"));
    const QString replaced = awaitResult(restarted.forUser(QStringLiteral("usr_demo_0001")));
    EXPECT_NE(replaced, "not-a-uuid");
    // The replacement has to be written back as well as returned, or the next start would make yet
    // another id.
    EXPECT_EQ(prefs->peek(key), Json(replaced.toStdString()));

    prefs->failNextWrite(QString(), 1);
    // This user has no entry, so an id must be written before it can be returned. When that write
    // fails the caller gets an error, not an id that would be lost at the next start.
    EXPECT_THROW(awaitResult(PersistentScreenDeviceIdentity(prefs).forUser(QStringLiteral("usr_new"))), StateError);
    EXPECT_THROW(awaitResult(identity.forUser(QString())), std::invalid_argument);
}

// Two overlapping calls for a new user must share one lookup. Run separately, both could find no
// entry and each create an id, and the caller whose write came first would hold one that is no
// longer stored.
TEST(PersistentScreenDeviceIdentityTest, TwoReadsOfOneUserReadTheStoreOnce)
{
    async::VirtualScheduler scheduler;
    auto prefs = std::make_shared<FakePreferencesStore>(scheduler, fakes::StoreDelays{.read = 10ms, .write = 10ms});
    PersistentScreenDeviceIdentity identity(prefs);
    // Both calls start before the clock moves, so the second arrives while the first is still in
    // its 10 ms read.
    auto first = async::SharedFuture<QString>::fromTask(identity.forUser(QStringLiteral("usr_demo_0001")));
    auto second = async::SharedFuture<QString>::fromTask(identity.forUser(QStringLiteral("usr_demo_0001")));
    // One read and one write take 20 ms. Even two such rounds one after the other would fit into
    // 50 ms, so the readiness check doesn't depend on the sharing; the read count does.
    scheduler.advance(50ms);
    ASSERT_TRUE(first.isReady() && second.isReady());
    EXPECT_EQ(first.result(), second.result());
    EXPECT_EQ(prefs->count(fakes::StoreOp::Read, {}), 1);
}

class ScreenShareDiagnosticsStoreTest : public ::testing::Test {
protected:
    // Declared before the store because members are initialised in this order and the store is
    // built from it.
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    ScreenShareDiagnosticsStore store{scheduler};
};

// Each row is sent as an event with a single value, and the attempt's "last" map is compared
// before and after it.
TEST_F(ScreenShareDiagnosticsStoreTest, KeepsOnlyAllowListedKeysAndHarmlessValues)
{
    const std::int64_t attempt = store.begin(ScreenDiagnosticRole::viewer, QStringLiteral("windows"));
    struct Row {
        const char *key;
        ScreenDiagnosticValue value;
        std::optional<Json> kept; // none: dropped
    };
    // The order matters: the second failure code replaces the first, and the two refused ones then
    // have a kept value to leave alone. The long code has 13 + 73 = 86 characters and is dropped
    // despite its familiar prefix. A route is refused as plain text but kept when wrapped as an
    // enum value.
    const Row rows[] = {
        {"failureCode", QStringLiteral("SCREEN_SHARE_DISABLED"), Json("SCREEN_SHARE_DISABLED")},
        {"failureCode", QStringLiteral("RATE_LIMITED"), Json("RATE_LIMITED")},
        {"failureCode", QStringLiteral("connection lost to 10.0.0.7"), std::nullopt},
        {"failureCode", QStringLiteral("SCREEN_SHARE_") + QString(73, u'X'), std::nullopt},
        {"route", QStringLiteral("free text"), std::nullopt},
        {"route", ScreenDiagnosticEnum{QStringLiteral("direct")}, Json("direct")},
        {"videoFramesDecoded", std::int64_t(12), Json(12)},
        {"roundTripTimeMs", std::numeric_limits<double>::infinity(), std::nullopt},
        {"bound", true, Json(true)},
        {"shareId", QStringLiteral("ssh_1234"), std::nullopt},
        {"sdp", QStringLiteral("v=0"), std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        // Taken anew for each row, since earlier rows leave values under the same key.
        const Json before = store.toSafeMap()["attempts"][0]["last"];
        store.observe(attempt, ScreenDiagnosticEvent(ScreenDiagnosticStage::snapshot, {{QString::fromLatin1(row.key), row.value}}));
        const Json last = store.toSafeMap()["attempts"][0]["last"];
        if (row.kept) {
            // Ends the test when the key is missing, so that the constant map is not indexed for a
            // key it lacks.
            ASSERT_TRUE(last.contains(row.key));
            EXPECT_EQ(last[row.key], *row.kept);
        } else {
            // A refused value is not taken: what was kept under the key (if anything) stays.
            EXPECT_EQ(last.contains(row.key), before.contains(row.key));
            if (before.contains(row.key)) {
                EXPECT_EQ(last[row.key], before[row.key]);
            }
        }
    }
    // The loop compares neighbouring states only. These checks on the final record show that the
    // refused keys are absent altogether.
    const Json last = store.toSafeMap()["attempts"][0]["last"];
    EXPECT_FALSE(last.contains("shareId"));
    EXPECT_FALSE(last.contains("sdp"));
    EXPECT_EQ(last["failureCode"], "RATE_LIMITED") << "a refused value leaves the kept one";
}

TEST_F(ScreenShareDiagnosticsStoreTest, KeepsThreeAttemptsOf24SummariesAndFreezesAFinishedOne)
{
    // Attempts are numbered from 1, so the fourth pushes out the first and leaves 2, 3 and 4,
    // oldest first.
    for (int n = 0; n < 4; ++n) {
        (void)store.begin(ScreenDiagnosticRole::publisher, QStringLiteral("windows"));
    }
    Json record = store.toSafeMap();
    ASSERT_EQ(record["attempts"].size(), 3U);
    EXPECT_EQ(record["attempts"][0]["attempt"], 2);
    EXPECT_EQ(record["attempts"][2]["attempt"], 4);

    // Even rounds report dtls and odd ones ice, so each differs from the one before and makes a
    // summary. The 25 rounds exceed the limit of 24 by one.
    for (int n = 0; n < 25; ++n) {
        scheduler->advance(10ms);
        store.observe(4, ScreenDiagnosticEvent(n % 2 ? ScreenDiagnosticStage::ice : ScreenDiagnosticStage::dtls));
    }
    // The same stage and state again: no summary, a newer time.
    store.observe(4, ScreenDiagnosticEvent(ScreenDiagnosticStage::dtls));
    store.observe(4, ScreenDiagnosticEvent(ScreenDiagnosticStage::dtls, {{QStringLiteral("routeEpoch"), std::int64_t(2)}}));
    record = store.toSafeMap();
    // A reference into the local copy: it holds only as long as "record" is not assigned again.
    const Json &events = record["attempts"][2]["events"];
    ASSERT_EQ(events.size(), 24U);
    EXPECT_EQ(events.back()["routeEpoch"], 2);
    // The first ice event comes in the second round, when the clock stands at 20 ms. Later ones
    // must not move this time.
    EXPECT_EQ(record["attempts"][2]["firstSeenMs"]["ice"], 20);

    int notified = 0;
    // Connected only now, so the changes made above are not counted.
    QObject::connect(&store, &ScreenShareDiagnosticsStore::changed, &store, [&] { ++notified; });
    // Ending attempt 4 gives the single notification. The event after it meets a finished attempt
    // and the next one an attempt already pushed out, so both must pass without a signal.
    store.observe(4, ScreenDiagnosticEvent(ScreenDiagnosticStage::ended));
    store.observe(4, ScreenDiagnosticEvent(ScreenDiagnosticStage::snapshot, {{QStringLiteral("bound"), true}}));
    store.observe(1, ScreenDiagnosticEvent(ScreenDiagnosticStage::snapshot));
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(store.toSafeMap()["attempts"][2]["finished"].get<bool>());
    // The value sent after the end must be ignored, not just left unannounced.
    EXPECT_FALSE(store.toSafeMap()["attempts"][2]["last"].contains("bound"));
}

// The texts are compared in full. Two of them state limits in words, four viewers and ten seconds,
// so they have to change together with those limits.
TEST(ScreenShareFailureMessageTest, NamesEachCodeAndAnUnlistedOneAsTemporary)
{
    EXPECT_EQ(screenShareFailureMessage(QStringLiteral("SCREEN_SHARE_DISABLED")), QStringLiteral("放映功能暂未开放。"));
    EXPECT_EQ(screenShareFailureMessage(QStringLiteral("SCREEN_SHARE_VIEWER_LIMIT")), QStringLiteral("已有四位观众，请稍后再试。"));
    EXPECT_EQ(screenShareFailureMessage(QStringLiteral("SCREEN_SHARE_CONNECT_FAILED")),
              QStringLiteral("十秒内未能建立放映连接，请重试。"));
    // This code has no text of its own and gets the general one, which asks the user to try again.
    EXPECT_EQ(screenShareFailureMessage(QStringLiteral("SCREEN_SHARE_MEDIA_FAILED")), QStringLiteral("放映连接暂时不可用，请重试。"));
}

} // namespace
