/*
 * Lets tests hold a signed-in or signed-out state without persistent storage, and switch accounts
 * between requests by assigning the token directly.
 */
#pragma once

#include "core/storage/auth_token_storage.h"

// A token store that holds one access token in memory.
class FixedTokenStorage final : public AuthTokenStorage {
public:
    explicit FixedTokenStorage(std::optional<QString> token) : token(std::move(token)) {}

    QCoro::Task<std::optional<QString>> readAccessToken() override
    {
        // Copied so that the stored token survives the read.
        auto value = token;
        co_return value;
    }
    QCoro::Task<std::optional<QString>> readRefreshToken() override { co_return std::nullopt; }
    QCoro::Task<void> saveAccessToken(QString accessToken) override
    {
        token = std::move(accessToken);
        co_return;
    }
    // The refresh token is dropped, so readRefreshToken() answers with none even after this.
    QCoro::Task<void> saveHostedSession(QString accessToken, std::optional<QString>) override
    {
        token = std::move(accessToken);
        co_return;
    }
    QCoro::Task<void> clearAccessToken() override
    {
        token.reset();
        co_return;
    }

    std::optional<QString> token;
};
