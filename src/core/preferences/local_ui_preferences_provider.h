#pragma once

#include "core/preferences/preferences_local_ui_preferences.h"
#include "base/providers/provider_container.h"
#include "platform/preferences_store_provider.h"

#include <memory>

// Fails to build when the preferences store cannot be created: the layout has no in-memory
// stand-in.
inline const providers::Provider<std::shared_ptr<LocalUiPreferences>> localUiPreferencesProvider{
    [](providers::Ref &ref) -> std::shared_ptr<LocalUiPreferences> {
        return std::make_shared<PreferencesLocalUiPreferences>(ref.watch(preferencesStoreProvider.handle()),
                                                               ref.scheduler());
    },
    {.name = "localUiPreferences"}};
