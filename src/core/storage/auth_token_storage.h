#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Tokens found on disk under a set sign-out tombstone: a save that the process did not live to
// finish, or a sign-out whose deletes failed. Nothing reads them, but the session they belong to
// may still be live on the service.
struct LeftoverAuthSession {
    QString accessToken;
    std::optional<QString> refreshToken;
};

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

    // Removes tokens that a set tombstone hides and gives them to the caller, which revokes
    // their session; none when there are none. Stores without a tombstone have nothing to give.
    virtual QCoro::Task<std::optional<LeftoverAuthSession>> takeLeftoverSession();
};

// Run once at start: removes leftover tokens and revokes their session with `revoke` (given
// the access token), best-effort. Failures are logged and swallowed.
QCoro::Task<void> discardLeftoverAuthSession(std::shared_ptr<AuthTokenStorage> storage,
                                            std::function<QCoro::Task<void>(QString accessToken)> revoke);
