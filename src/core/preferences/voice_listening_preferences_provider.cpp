/*
 * Chooses the listening volumes' implementation: the store-backed one when the provider yields a
 * store, the in-memory one otherwise. A null store and a std::exception both get logged and end in
 * the same fallback.
 */
#include "core/preferences/voice_listening_preferences_provider.h"

#include "base/log/safe_debug_log.h"
#include "core/preferences/in_memory_voice_listening_preferences.h"
#include "core/preferences/preferences_voice_listening_preferences.h"
#include "platform/preferences_store_provider.h"

#include <exception>

std::shared_ptr<VoiceListeningPreferences> createVoiceListeningPreferences(providers::Ref &ref)
{
    // Building the store-backed object is covered too, so its exceptions also lead to the
    // fallback.
    try {
        auto store = ref.watch(preferencesStoreProvider.handle());
        if (store) {
            return std::make_shared<PreferencesVoiceListeningPreferences>(std::move(store), ref.scheduler());
        }
        safeDebugLog("voice-listening-preferences-store");
    } catch (const std::exception &error) {
        safeDebugLog("voice-listening-preferences-store", error);
    }
    return std::make_shared<InMemoryVoiceListeningPreferences>();
}
