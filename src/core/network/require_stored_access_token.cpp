/*
 * Reads the token from storage and throws the same failure when the storage is null or the token
 * is missing or empty.
 */
#include "core/network/require_stored_access_token.h"

#include "core/network/api_client_failures.h"
#include "core/storage/auth_token_storage.h"

QCoro::Task<std::optional<QString>> requireStoredAccessToken(std::shared_ptr<AuthTokenStorage> storage)
{
    if (!storage) {
        throw ApiClientFailures::noStoredSession();
    }
    const std::optional<QString> token = co_await storage->readAccessToken();
    if (!token || token->isEmpty()) {
        throw ApiClientFailures::noStoredSession();
    }
    // Holds a non-empty value here.
    co_return token;
}
