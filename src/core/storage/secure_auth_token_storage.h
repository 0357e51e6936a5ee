#pragma once

#include "core/storage/auth_token_storage.h"

#include <memory>

class PreferencesStore;
class SecureKeyValueStore;

// Tokens in the platform's secure store, guarded by a sign-out tombstone in the preferences
// store: the tombstone is set before every write and removed only once a save has completed, so
// a save that fails or is cut short, and every sign-out, leave the store reading as empty. Reads
// never fail (a storage failure reads as none; a failing preferences store counts as a set
// tombstone). Tokens that an older release kept in the preferences store move into secure
// storage on their first read.
//
// Not serialised itself: CachedAuthTokenStorage runs its writes one at a time.
class SecureAuthTokenStorage final : public AuthTokenStorage {
public:
    SecureAuthTokenStorage(std::shared_ptr<SecureKeyValueStore> secure, std::shared_ptr<PreferencesStore> preferences);

    QCoro::Task<std::optional<QString>> readAccessToken() override;
    QCoro::Task<std::optional<QString>> readRefreshToken() override;
    QCoro::Task<void> saveAccessToken(QString accessToken) override;
    QCoro::Task<void> saveHostedSession(QString accessToken, std::optional<QString> refreshToken) override;
    QCoro::Task<void> clearAccessToken() override;
    // Under a set tombstone, removes whatever tokens secure storage still holds and gives them.
    QCoro::Task<std::optional<LeftoverAuthSession>> takeLeftoverSession() override;

    // The tombstone flag: missing is false, a failed read is true.
    QCoro::Task<bool> hasLogoutTombstone();

    struct Stores {
        std::shared_ptr<SecureKeyValueStore> secure;
        std::shared_ptr<PreferencesStore> preferences;
    };

private:
    // Copied into each operation, so that an operation in flight keeps both stores alive.
    Stores _stores;
};
