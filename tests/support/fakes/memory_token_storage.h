#pragma once

#include "core/storage/auth_token_storage.h"

#include <QString>

#include <optional>

// A token store that keeps one access token in memory; tests set `token` directly.
class MemoryTokenStorage final : public AuthTokenStorage {
public:
    explicit MemoryTokenStorage(std::optional<QString> accessToken = std::nullopt) : token(std::move(accessToken)) {}

    QCoro::Task<std::optional<QString>> readAccessToken() override
    {
        auto value = token; // a copy: returning the member itself would move it out
        co_return value;
    }
    QCoro::Task<std::optional<QString>> readRefreshToken() override { co_return std::nullopt; }
    QCoro::Task<void> saveAccessToken(QString accessToken) override
    {
        token = std::move(accessToken);
        co_return;
    }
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
