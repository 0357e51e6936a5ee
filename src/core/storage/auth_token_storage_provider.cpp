/*
 * Assembles the token store in two layers: the secure store with its tombstone inside, the
 * queueing and caching store outside. Both functions make a new object on each call, and
 * separately built caches share neither queue nor cached tokens, so callers that must see each
 * other's writes need the same instance.
 */
#include "core/storage/auth_token_storage_provider.h"

#include "core/storage/cached_auth_token_storage.h"
#include "core/storage/secure_auth_token_storage.h"

std::shared_ptr<SecureAuthTokenStorage> createPlatformAuthTokenStorage(std::shared_ptr<SecureKeyValueStore> secure,
                                                                       std::shared_ptr<PreferencesStore> preferences)
{
    return std::make_shared<SecureAuthTokenStorage>(std::move(secure), std::move(preferences));
}

std::shared_ptr<CachedAuthTokenStorage> createPersistentAuthTokenStorage(std::shared_ptr<SecureKeyValueStore> secure,
                                                                         std::shared_ptr<PreferencesStore> preferences)
{
    return std::make_shared<CachedAuthTokenStorage>(createPlatformAuthTokenStorage(std::move(secure), std::move(preferences)));
}
