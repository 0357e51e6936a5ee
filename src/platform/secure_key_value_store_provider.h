#pragma once

#include "base/providers/provider.h"
#include "platform/secure_key_value_store.h"

#include <memory>
#include <optional>

// The platform's secure store: DPAPI-protected file on Windows, an owner-only file elsewhere.
// Defined in the platform's own source file (posix_secure_key_value_store.cpp or
// dpapi_secure_key_value_store_win.cpp). `directory` replaces the default location (tests).
[[nodiscard]] std::shared_ptr<SecureKeyValueStore> createPlatformSecureKeyValueStore(
    std::optional<QString> directory = std::nullopt);

// Tests override it with a FakeSecureKeyValueStore.
inline const providers::Provider<std::shared_ptr<SecureKeyValueStore>> secureKeyValueStoreProvider{
    [](providers::Ref &) { return createPlatformSecureKeyValueStore(); }, {.name = "secureKeyValueStore"}};
