/*
 * Checks how the token stores are put together: the provider yields one shared cached store over
 * the secure and preferences stores, and the two factory functions build layers that work on the
 * same data.
 */
#include "core/storage/auth_token_storage_provider.h"

#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"

#include "token_storage_test_support.h"

#include <gtest/gtest.h>

using namespace token_test;
namespace keys = auth_token_keys;

TEST(AuthTokenStorageProvider, BuildsOneCachedStoreOverTheProvidedStores)
{
    async::VirtualScheduler scheduler;
    auto secure = std::make_shared<FakeSecureKeyValueStore>();
    auto preferences = std::make_shared<FakePreferencesStore>();
    providers::ProviderContainer container(
        scheduler, {async::overrideScheduler(scheduler),
                    secureKeyValueStoreProvider.overrideWith([secure](providers::Ref &) -> std::shared_ptr<SecureKeyValueStore> { return secure; }),
                    preferencesStoreProvider.overrideWith([preferences](providers::Ref &) -> std::shared_ptr<PreferencesStore> { return preferences; })});

    std::shared_ptr<AuthTokenStorage> storage = container.read(authTokenStorageProvider.handle());
    ASSERT_NE(dynamic_cast<CachedAuthTokenStorage *>(storage.get()), nullptr);
    // Both reads must give the same object, because the cached token lives in it and two objects
    // would not see each other's saves.
    EXPECT_EQ(storage, container.read(authTokenStorageProvider.handle()));

    EXPECT_EQ(show(start(storage->saveHostedSession("a1", QString("r1")))), "ok");
    // peek() looks directly into the fake, past the cache, so the save must have reached the
    // store.
    EXPECT_EQ(secure->peek(keys::accessToken), QString("a1"));
    EXPECT_EQ(secure->peek(keys::refreshToken), QString("r1"));
}

TEST(AuthTokenStorageProvider, PlatformStorageIsTheSecureLayer)
{
    auto secure = std::make_shared<FakeSecureKeyValueStore>();
    auto preferences = std::make_shared<FakePreferencesStore>();
    std::shared_ptr<SecureAuthTokenStorage> platform = createPlatformAuthTokenStorage(secure, preferences);
    // A separate object with its own memory: it can know a1 only from the shared stores.
    std::shared_ptr<CachedAuthTokenStorage> persistent = createPersistentAuthTokenStorage(secure, preferences);
    EXPECT_EQ(show(start(platform->saveAccessToken("a1"))), "ok");
    EXPECT_EQ(show(start(persistent->readAccessToken())), "a1");
}
