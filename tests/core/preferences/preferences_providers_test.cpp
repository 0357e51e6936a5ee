/*
 * Checks which voice listening and UI preferences the provider container builds. With a working
 * store, both providers write into the shared fake store; with a store provider that throws, the
 * voice provider falls back to an in-memory object, while the UI provider passes the error on.
 */
#include "base/async/virtual_scheduler.h"
#include "core/preferences/in_memory_voice_listening_preferences.h"
#include "core/preferences/local_ui_preferences_provider.h"
#include "core/preferences/preferences_voice_listening_preferences.h"
#include "core/preferences/voice_listening_preferences_provider.h"

#include "await_ready.h"
#include "support/fakes/fake_preferences_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

providers::ProviderOverride unavailableStore()
{
    // The factory throws when it runs, so the error arises inside whichever provider asks for the
    // store.
    return preferencesStoreProvider.overrideWith(
        [](providers::Ref &) -> std::shared_ptr<PreferencesStore> { throw std::runtime_error("no preferences"); });
}

} // namespace

TEST(PreferencesProviders, BuildOverThePreferencesStore)
{
    async::VirtualScheduler scheduler;
    auto store = std::make_shared<FakePreferencesStore>();
    providers::ProviderContainer container(
        scheduler, {preferencesStoreProvider.overrideWith([store](providers::Ref &) -> std::shared_ptr<PreferencesStore> {
            // The captured pointer is shared with the test, which can therefore inspect what the
            // providers' objects wrote.
            return store;
        })});

    auto voice = container.read(voiceListeningPreferencesProvider.handle());
    EXPECT_NE(dynamic_cast<PreferencesVoiceListeningPreferences *>(voice.get()), nullptr);
    awaitReady(voice->saveRemoteVolume("u1", "i", "a", 0.5));
    // One saved volume makes two entries: the volume and its time stamp.
    EXPECT_EQ(store->values().size(), 2u);

    auto ui = container.read(localUiPreferencesProvider.handle());
    awaitReady(ui->saveVoicePriorityMode(true));
    EXPECT_TRUE(store->contains(PreferencesLocalUiPreferences::voicePriorityModeKey));
}

TEST(PreferencesProviders, WithoutAStoreVoiceVolumesFallBackToMemoryAndTheLayoutFails)
{
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container(scheduler, {unavailableStore()});

    auto voice = container.read(voiceListeningPreferencesProvider.handle());
    ASSERT_NE(dynamic_cast<InMemoryVoiceListeningPreferences *>(voice.get()), nullptr);
    awaitReady(voice->saveRemoteVolume("u1", "i", "a", 0.5));
    EXPECT_EQ(awaitReady(voice->readRemoteVolume("u1", "i", "a")), 0.5);

    // The layout provider has no fallback, so the store's own exception reaches the reader.
    EXPECT_THROW((void)container.read(localUiPreferencesProvider.handle()), std::runtime_error);
}
