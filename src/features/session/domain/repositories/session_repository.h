#pragma once

#include "features/session/domain/entities/current_user.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// How a redirect callback of the hosted service was handled; this client consumes none.
enum class HostedAuthCallbackResolution {
    none,
};

struct HostedAuthCallbackResolutionResult {
    HostedAuthCallbackResolution resolution = HostedAuthCallbackResolution::none;
    std::optional<QString> code;
};

// The one port to the session endpoints, the hosted authentication service and the stored tokens.
// Every failure is an ApiFailure.
class SessionRepository {
public:
    virtual ~SessionRepository() = default;

    [[nodiscard]] virtual QCoro::Task<CurrentUser> fetchCurrentUser() = 0;
    // The stored access token, as stored (none, empty or a token); AUTH_CONTEXT_CHANGED during a
    // sign-in or sign-out transition.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> readAccessToken() = 0;
    [[nodiscard]] virtual QCoro::Task<CurrentUser> updateCurrentUser(std::optional<QString> avatarMediaId,
                                                                     CurrentUser currentUser, QString displayName) = 0;
    [[nodiscard]] virtual QCoro::Task<CurrentUser> setDefaultIsland(QString islandId) = 0;

    [[nodiscard]] virtual QCoro::Task<void> devLogin(QString devUserKey) = 0;
    [[nodiscard]] virtual QCoro::Task<bool> cancelNativePasswordEntry() = 0;
    [[nodiscard]] virtual QCoro::Task<void> hostedPasswordLogin(QString email, QString password) = 0;
    // True when the address must be confirmed first (nothing stored).
    [[nodiscard]] virtual QCoro::Task<bool> hostedPasswordSignUp(QString displayName, QString email,
                                                                 QString password) = 0;
    [[nodiscard]] virtual QCoro::Task<void> resendHostedSignUpConfirmation(QString email) = 0;
    [[nodiscard]] virtual QCoro::Task<void> requestHostedPasswordReset(QString email) = 0;

    // For the API client's 401 recovery: whether a new session was stored.
    [[nodiscard]] virtual QCoro::Task<bool> refreshHostedSessionForApi(
        std::function<void()> ensureExternalContextCurrent) = 0;

    [[nodiscard]] virtual QCoro::Task<HostedAuthCallbackResolutionResult> consumeHostedAuthCallback() = 0;
    [[nodiscard]] virtual QCoro::Task<bool> discardHostedAuthCallback() = 0;

    [[nodiscard]] virtual QCoro::Task<void> signOut() = 0;
    [[nodiscard]] virtual QCoro::Task<void> revokeAllSessions() = 0;
    [[nodiscard]] virtual QCoro::Task<void> updateRecoveredPassword(QString password) = 0;
    virtual void cancelStartupWebSessionPrefetch() = 0;
};
