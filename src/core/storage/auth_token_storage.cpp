/*
 * Supplies the default answer for stores that have no tombstone, and carries leftover tokens from
 * their removal to the call that ends their session.
 */
#include "core/storage/auth_token_storage.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"

QCoro::Task<std::optional<LeftoverAuthSession>> AuthTokenStorage::takeLeftoverSession()
{
    co_return std::nullopt;
}

QCoro::Task<void> discardLeftoverAuthSession(std::shared_ptr<AuthTokenStorage> storage,
                                            std::function<QCoro::Task<void>(QString accessToken)> revoke)
{
    auto taken = co_await async::attempt(storage->takeLeftoverSession());
    if (taken.failed()) {
        safeDebugLog("auth-token-leftover-removal", taken.error());
        co_return;
    }
    const std::optional<LeftoverAuthSession> leftover = std::move(taken).value();
    // Calling an empty std::function throws, so `revoke` is tested here along with the token. With
    // only a refresh token there is nothing to pass to it.
    if (!leftover || leftover->accessToken.isEmpty() || !revoke) {
        co_return;
    }
    const QString accessToken = leftover->accessToken;
    auto revoked = co_await async::attempt(async::invokeTask(revoke, accessToken));
    if (revoked.failed()) {
        safeDebugLog("auth-token-leftover-revoke", revoked.error());
    }
}
