/*
 * Pins down how remote voice volumes are kept: the key format, clamping, expiry after 90 days,
 * separation by user, island and participant, and the behaviour when the store fails or holds odd
 * values. The fixture joins a fake store and the preferences under test to one virtual scheduler,
 * so saved time stamps and later reads share a clock that the tests move by hand. The last two
 * tests stand apart: one covers the in-memory variant, the other gives the store delays to observe
 * overlapping operations.
 */
#include "base/async/virtual_scheduler.h"
#include "core/preferences/in_memory_voice_listening_preferences.h"
#include "core/preferences/preferences_voice_listening_preferences.h"

#include "await_ready.h"
#include "support/fakes/fake_preferences_store.h"

#include "shared/errors/format_error.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::chrono::milliseconds day = 24h;

// The preferences are built from the store and the scheduler, so those two members must stay
// declared before it. Each test gets a new fixture and so starts with an empty store.
class VoiceListeningPreferencesTest : public ::testing::Test {
protected:
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakePreferencesStore> store = std::make_shared<FakePreferencesStore>();
    PreferencesVoiceListeningPreferences preferences{store, scheduler};
    // Common stem of the two entries for the default scope; the tests append ".volume" or
    // ".updatedAt" to reach them directly.
    const QString base = PreferencesVoiceListeningPreferences::preferenceKey("u1", "i", "a");

    std::optional<double> read(const QString &user = "u1", const QString &island = "i", const QString &who = "a")
    {
        return awaitReady(preferences.readRemoteVolume(user, island, who));
    }
    void save(double volume, const QString &user = "u1", const QString &island = "i", const QString &who = "a")
    {
        awaitReady(preferences.saveRemoteVolume(user, island, who, volume));
    }
};

} // namespace

TEST_F(VoiceListeningPreferencesTest, KeysAreThePaddedBase64UrlOfTheScope)
{
    // Encodings computed independently (Python base64.urlsafe_b64encode).
    EXPECT_EQ(base, QStringLiteral("vantrel.voice.remoteVolume.v1.dTEAaQBh"));
    // The non-ASCII name brings out what the short key above does not show: the URL-safe "-" and
    // the trailing "==" padding.
    EXPECT_EQ(PreferencesVoiceListeningPreferences::preferenceKey("u1", "island-1", QStringLiteral("Alice Smith: 小明")),
              QStringLiteral("vantrel.voice.remoteVolume.v1.dTEAaXNsYW5kLTEAQWxpY2UgU21pdGg6IOWwj-aYjg=="));

    save(0.25);
    EXPECT_EQ(store->peek(base + ".volume"), Json(0.25));
    EXPECT_EQ(store->peek(base + ".updatedAt"), Json(scheduler.wallNowMs()));
    // Needed besides the equality check, because the JSON library compares 5 and 5.0 as equal, and
    // a time stamp stored as a real number is refused on read.
    EXPECT_TRUE(store->peek(base + ".updatedAt")->is_number_integer());
}

TEST_F(VoiceListeningPreferencesTest, VolumesAreClampedOnSaveAndRead)
{
    // Each pair is the volume given and the one expected in the store: 1.4 becomes 1.0 and -0.2
    // becomes 0.0, while both limits pass unchanged.
    const std::pair<double, double> cases[] = {{1.4, 1.0}, {-0.2, 0.0}, {0.5, 0.5}, {0.0, 0.0}, {1.0, 1.0}};
    for (const auto &[given, stored] : cases) {
        save(given);
        EXPECT_EQ(store->peek(base + ".volume"), Json(stored)) << given;
        EXPECT_EQ(read(), stored) << given;
    }
    // Seeding goes round the clamping in save. The time stamp of the last save is still there, so
    // the entry is complete and fresh, and the integer 3 reads as 1.0.
    store->seed(base + ".volume", Json(3));
    EXPECT_EQ(read(), 1.0) << "a stored value out of range is clamped on read";
}

TEST_F(VoiceListeningPreferencesTest, VolumesExpireNinetyDaysAfterTheirLastSaveInVirtualTime)
{
    save(0.3);
    // The steps add up to 89 days, then exactly 90, then 90 days and 1 ms; only the last is past
    // the limit. The reads in between do not extend the life of the entry.
    scheduler.advance(89 * day);
    EXPECT_EQ(read(), 0.3);
    scheduler.advance(day);
    EXPECT_EQ(read(), 0.3) << "exactly 90 days is still fresh";
    scheduler.advance(1ms);
    EXPECT_EQ(read(), std::nullopt);
    // The read that finds the entry expired also deletes both of its keys.
    EXPECT_FALSE(store->contains(base + ".volume"));
    EXPECT_FALSE(store->contains(base + ".updatedAt"));

    save(0.4);
    scheduler.advance(91 * day);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_TRUE(store->values().empty());
}

TEST_F(VoiceListeningPreferencesTest, ATimeStampInTheFutureCountsAsFresh)
{
    save(0.6);
    // Setting the clock back a year puts the saved stamp 365 days ahead. The age is then negative,
    // which is not over 90 days, so the volume is still returned.
    scheduler.setWallNow(scheduler.wallNow().addDays(-365));
    EXPECT_EQ(read(), 0.6);
}

TEST_F(VoiceListeningPreferencesTest, AHalfStoredVolumeIsNeitherRestoredNorRemoved)
{
    store->seed(base + ".volume", Json(0.5));
    EXPECT_EQ(read(), std::nullopt);
    // Swaps the halves: first a volume without a time stamp, now a time stamp without a volume.
    // Either way the read gives no value.
    store->erase(base + ".volume");
    store->seed(base + ".updatedAt", Json(scheduler.wallNowMs()));
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(store->count(fakes::StoreOp::Remove), 0);
}

TEST_F(VoiceListeningPreferencesTest, UnreadableValuesFailTheReadAndStayStored)
{
    // As the preferences file gives them back: parsed from text.
    const std::pair<const char *, std::pair<const char *, const char *>> cases[] = {
        {"time stamp as text", {R"("1800000000000")", "0.5"}},
        {"time stamp a real", {"1800000000000.0", "0.5"}},
        {"time stamp beyond any instant", {"9000000000000000000", "0.5"}},
        {"negative time stamp beyond any instant", {"-9000000000000000000", "0.5"}},
        {"volume as text", {"1800000000000", R"("0.5")"}},
        {"volume null", {"1800000000000", "null"}},
    };
    for (const auto &[name, values] : cases) {
        SCOPED_TRACE(name);
        // Each case overwrites both keys, so nothing carries over from the one before. A single
        // bad half is enough to fail the read, even when the other is valid.
        store->seed(base + ".updatedAt", Json::parse(values.first));
        store->seed(base + ".volume", Json::parse(values.second));
        EXPECT_THROW(read(), FormatError);
        EXPECT_EQ(store->values().size(), 2u) << "a failed read removes nothing";
    }
}

TEST_F(VoiceListeningPreferencesTest, ScopesAreIndependent)
{
    save(0.1, "u1", "island-a", "bob");
    save(0.2, "u1", "island-b", "bob");
    save(0.3, "u2", "island-a", "bob");
    save(0.4, "u1", "island-a", QStringLiteral("张 三:1"));
    EXPECT_EQ(read("u1", "island-a", "bob"), 0.1);
    EXPECT_EQ(read("u1", "island-b", "bob"), 0.2);
    EXPECT_EQ(read("u2", "island-a", "bob"), 0.3);
    EXPECT_EQ(read("u1", "island-a", QStringLiteral("张 三:1")), 0.4);
    EXPECT_EQ(read("u1", "island-a", "alice"), std::nullopt);
    // Four saved scopes with two keys each make 8; reading the unknown "alice" added nothing.
    EXPECT_EQ(store->values().size(), 8);
}

TEST_F(VoiceListeningPreferencesTest, StoreFailuresReachTheCaller)
{
    store->failAlways(fakes::StoreOp::Write);
    EXPECT_THROW(save(0.5), fakes::FakeStoreError);
    store->clearFailures();
    // Stores a valid entry first, so that the failure below can come only from reading.
    save(0.5);
    store->failAlways(fakes::StoreOp::Read);
    EXPECT_THROW(read(), fakes::FakeStoreError);
}

TEST(InMemoryVoiceListeningPreferences, KeepsClampedVolumesPerScope)
{
    InMemoryVoiceListeningPreferences preferences;
    EXPECT_EQ(awaitReady(preferences.readRemoteVolume("u1", "i", "a")), std::nullopt);
    awaitReady(preferences.saveRemoteVolume("u1", "i", "a", 1.4));
    awaitReady(preferences.saveRemoteVolume("u1", "j", "a", -0.2));
    EXPECT_EQ(awaitReady(preferences.readRemoteVolume("u1", "i", "a")), 1.0);
    EXPECT_EQ(awaitReady(preferences.readRemoteVolume("u1", "j", "a")), 0.0);
    EXPECT_EQ(awaitReady(preferences.readRemoteVolume("u2", "i", "a")), std::nullopt);
}

TEST(VoiceListeningPreferencesTiming, BothKeysAreWrittenAndReadTogether)
{
    async::VirtualScheduler scheduler;
    // Distinct delays make overlap measurable: two writes in a row would take 100 ms and two reads
    // 20 ms, but together they take 50 ms and 10 ms.
    auto store = std::make_shared<FakePreferencesStore>(scheduler, fakes::StoreDelays{.read = 10ms, .write = 50ms});
    PreferencesVoiceListeningPreferences preferences{store, scheduler};

    auto saved = async::SharedFuture<void>::fromTask(preferences.saveRemoteVolume("u1", "i", "a", 0.5));
    EXPECT_EQ(store->pending(), 2) << "both writes start before either completes";
    // One millisecond short of the write delay, so the save must still be open.
    scheduler.advance(49ms);
    EXPECT_FALSE(saved.isReady());
    scheduler.advance(1ms);
    ASSERT_TRUE(saved.isReady());
    // Being ready can also mean having failed; result() would throw the stored error here.
    saved.result();

    auto read = async::SharedFuture<std::optional<double>>::fromTask(preferences.readRemoteVolume("u1", "i", "a"));
    EXPECT_EQ(store->pending(), 2);
    scheduler.advance(10ms);
    ASSERT_TRUE(read.isReady());
    EXPECT_EQ(read.result(), 0.5);

    // One failed write does not cut the other short: the save completes when both have.
    store->failNextWrite(PreferencesVoiceListeningPreferences::preferenceKey("u1", "i", "a") + ".volume");
    // Only the volume write is set to fail. After 50 ms the error is reported and nothing is
    // pending, so the time stamp write has finished as well.
    auto failed = async::SharedFuture<void>::fromTask(preferences.saveRemoteVolume("u1", "i", "a", 0.9));
    scheduler.advance(50ms);
    ASSERT_TRUE(failed.isReady());
    EXPECT_THROW(failed.result(), fakes::FakeStoreError);
    EXPECT_EQ(store->pending(), 0);
}
