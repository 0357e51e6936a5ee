#pragma once

#include "core/preferences/voice_listening_preferences.h"
#include "base/providers/provider_container.h"

#include <memory>

namespace providers {
class Ref;
}

// The volumes in the preferences store; when that store cannot be created, process-local volumes
// that work for this run without persisting.
[[nodiscard]] std::shared_ptr<VoiceListeningPreferences> createVoiceListeningPreferences(providers::Ref &ref);

inline const providers::Provider<std::shared_ptr<VoiceListeningPreferences>> voiceListeningPreferencesProvider{
    createVoiceListeningPreferences, {.name = "voiceListeningPreferences"}};
