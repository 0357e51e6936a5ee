#pragma once

#include "base/providers/provider_container.h"
#include "core/storage/auth_token_storage.h"
#include "core/storage/cached_auth_token_storage.h"
#include "core/storage/secure_auth_token_storage.h"
#include "platform/preferences_store_provider.h"
#include "platform/secure_key_value_store_provider.h"

#include <memory>

// A new SecureAuthTokenStorage over the two stores.
[[nodiscard]] std::shared_ptr<SecureAuthTokenStorage> createPlatformAuthTokenStorage(
    std::shared_ptr<SecureKeyValueStore> secure, std::shared_ptr<PreferencesStore> preferences);

// The store the application uses: a CachedAuthTokenStorage over createPlatformAuthTokenStorage.
[[nodiscard]] std::shared_ptr<CachedAuthTokenStorage> createPersistentAuthTokenStorage(
    std::shared_ptr<SecureKeyValueStore> secure, std::shared_ptr<PreferencesStore> preferences);

// Built once, on first use, for the life of the process.
inline const providers::Provider<std::shared_ptr<AuthTokenStorage>> authTokenStorageProvider{
    [](providers::Ref &ref) -> std::shared_ptr<AuthTokenStorage> {
        return createPersistentAuthTokenStorage(ref.watch(secureKeyValueStoreProvider.handle()),
                                                ref.watch(preferencesStoreProvider.handle()));
    },
    {.name = "authTokenStorage"}};
