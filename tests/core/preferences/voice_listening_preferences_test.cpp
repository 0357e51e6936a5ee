#include "core/async/virtual_scheduler.h"
#include "core/preferences/in_memory_voice_listening_preferences.h"
#include "core/preferences/preferences_voice_listening_preferences.h"

#include "await_ready.h"
#include "memory_preferences_store.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::chrono::milliseconds day = 24h;

class VoiceListeningPreferencesTest : public ::testing::Test {
protected:
    async::VirtualScheduler scheduler;
    std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
    PreferencesVoiceListeningPreferences preferences{store, scheduler};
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
    EXPECT_EQ(PreferencesVoiceListeningPreferences::preferenceKey("u1", "island-1", QStringLiteral("Alice Smith: 小明")),
              QStringLiteral("vantrel.voice.remoteVolume.v1.dTEAaXNsYW5kLTEAQWxpY2UgU21pdGg6IOWwj-aYjg=="));

    save(0.25);
    EXPECT_EQ(store->values.value(base + ".volume"), Json(0.25));
    EXPECT_EQ(store->values.value(base + ".updatedAt"), Json(scheduler.wallNowMs()));
    EXPECT_TRUE(store->values.value(base + ".updatedAt").is_number_integer());
}

TEST_F(VoiceListeningPreferencesTest, VolumesAreClampedOnSaveAndRead)
{
    const std::pair<double, double> cases[] = {{1.4, 1.0}, {-0.2, 0.0}, {0.5, 0.5}, {0.0, 0.0}, {1.0, 1.0}};
    for (const auto &[given, stored] : cases) {
        save(given);
        EXPECT_EQ(store->values.value(base + ".volume"), Json(stored)) << given;
        EXPECT_EQ(read(), stored) << given;
    }
    store->values.insert(base + ".volume", Json(3));
    EXPECT_EQ(read(), 1.0) << "a stored value out of range is clamped on read";
}

TEST_F(VoiceListeningPreferencesTest, VolumesExpireNinetyDaysAfterTheirLastSaveInVirtualTime)
{
    save(0.3);
    scheduler.advance(89 * day);
    EXPECT_EQ(read(), 0.3);
    scheduler.advance(day);
    EXPECT_EQ(read(), 0.3) << "exactly 90 days is still fresh";
    scheduler.advance(1ms);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_FALSE(store->values.contains(base + ".volume"));
    EXPECT_FALSE(store->values.contains(base + ".updatedAt"));

    save(0.4);
    scheduler.advance(91 * day);
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_TRUE(store->values.isEmpty());
}

TEST_F(VoiceListeningPreferencesTest, ATimeStampInTheFutureCountsAsFresh)
{
    save(0.6);
    scheduler.setWallNow(scheduler.wallNow().addDays(-365));
    EXPECT_EQ(read(), 0.6);
}

TEST_F(VoiceListeningPreferencesTest, AHalfStoredVolumeIsNeitherRestoredNorRemoved)
{
    store->values.insert(base + ".volume", Json(0.5));
    EXPECT_EQ(read(), std::nullopt);
    store->values.clear();
    store->values.insert(base + ".updatedAt", Json(scheduler.wallNowMs()));
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(store->removals, 0);
}

TEST_F(VoiceListeningPreferencesTest, UnreadableValuesAreRemoved)
{
    const std::pair<const char *, std::pair<Json, Json>> cases[] = {
        {"time stamp as text", {Json("1800000000000"), Json(0.5)}},
        {"time stamp a real", {Json(1800000000000.0), Json(0.5)}},
        {"time stamp beyond any instant", {Json(9'000'000'000'000'000LL), Json(0.5)}},
        {"volume as text", {Json(1800000000000LL), Json("0.5")}},
    };
    for (const auto &[name, values] : cases) {
        SCOPED_TRACE(name);
        store->values.insert(base + ".updatedAt", values.first);
        store->values.insert(base + ".volume", values.second);
        EXPECT_EQ(read(), std::nullopt);
        EXPECT_TRUE(store->values.isEmpty());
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
    EXPECT_EQ(store->values.size(), 8);
}

TEST_F(VoiceListeningPreferencesTest, StoreFailuresReachTheCaller)
{
    store->failSet = true;
    EXPECT_THROW(save(0.5), std::runtime_error);
    store->failSet = false;
    save(0.5);
    store->failGet = true;
    EXPECT_THROW(read(), std::runtime_error);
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
