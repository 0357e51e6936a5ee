#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Where the signed-in user's access token and, for hosted sign-in, the refresh token are kept on
// the device, so that a restart resumes the session. Writes fail with AuthTokenStorageException.
class AuthTokenStorage {
public:
    virtual ~AuthTokenStorage() = default;

    virtual QCoro::Task<std::optional<QString>> readAccessToken() = 0;
    virtual QCoro::Task<std::optional<QString>> readRefreshToken() = 0;
    // Stores an access token alone; a stored refresh token is removed.
    virtual QCoro::Task<void> saveAccessToken(QString accessToken) = 0;
    // Stores the tokens of a hosted session; an absent or empty refresh token removes the stored one.
    virtual QCoro::Task<void> saveHostedSession(QString accessToken, std::optional<QString> refreshToken) = 0;
    // Removes both tokens at sign-out; both reads answer none until the next successful save.
    virtual QCoro::Task<void> clearAccessToken() = 0;
};
