#pragma once

#include "core/storage/auth_token_storage.h"

#include <memory>

// The token store the application uses, over SecureAuthTokenStorage: writes run one at a time in
// call order (a failed write does not stop later ones), the last known tokens are kept in memory,
// concurrent reads of a token share one inner read, and no read ever answers a value that a
// write has made stale:
// - a read waits for the writes queued before it;
// - a write started while a read is in flight makes that read answer none;
// - from the start of a write until a save has succeeded, and after a sign-out, reads answer none.
class CachedAuthTokenStorage final : public AuthTokenStorage {
public:
    explicit CachedAuthTokenStorage(std::shared_ptr<AuthTokenStorage> inner);
    ~CachedAuthTokenStorage() override;

    QCoro::Task<std::optional<QString>> readAccessToken() override;
    QCoro::Task<std::optional<QString>> readRefreshToken() override;
    QCoro::Task<void> saveAccessToken(QString accessToken) override;
    QCoro::Task<void> saveHostedSession(QString accessToken, std::optional<QString> refreshToken) override;
    QCoro::Task<void> clearAccessToken() override;
    // Queued like a write, so it never runs beside a save.
    QCoro::Task<std::optional<LeftoverAuthSession>> takeLeftoverSession() override;

    struct State; // defined in the source file

private:
    // Shared with operations in flight, which may outlive the store.
    std::shared_ptr<State> _state;
};
