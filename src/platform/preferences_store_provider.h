#pragma once

#include "base/providers/provider.h"
#include "platform/json_file_preferences_store.h"

#include <memory>

// The application's preferences file. Tests override it with a FakePreferencesStore.
inline const providers::Provider<std::shared_ptr<PreferencesStore>> preferencesStoreProvider{
    [](providers::Ref &) -> std::shared_ptr<PreferencesStore> { return std::make_shared<JsonFilePreferencesStore>(); },
    {.name = "preferencesStore"}};
