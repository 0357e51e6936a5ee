#pragma once

#include "base/async/scheduler.h"

#include <QString>

#include <optional>

enum class AuthFlowPhase { idle, submitting, success, failure, awaitingEmailVerification, recoveryReady };

// The value's name is also the operation label of diagnostics events.
enum class AuthOperation {
    none,
    initialize,
    hostedCallback,
    passwordLogin,
    signUp,
    resendVerification,
    requestPasswordReset,
    updatePassword,
    devLogin,
    logout,
};

enum class AuthFailureReason {
    accountBanned,
    callbackCleanupFailed,
    callbackExpired,
    callbackInvalid,
    callbackProviderError,
    configuration,
    emailNotConfirmed,
    invalidCredentials,
    logoutFailed,
    offline,
    passwordUnchanged,
    passwordUpdateFailed,
    profileUnavailable,
    rateLimited,
    recoverySessionMissing,
    sessionExchangeFailed,
    sessionExpired,
    storageUnavailable,
    superseded,
    unknown,
    unsupportedCallbackCode,
    validation,
    weakPassword,
};

// "AuthFlowPhase.", "AuthOperation." or "AuthFailureReason." followed by the value's name.
[[nodiscard]] QString toString(AuthFlowPhase phase);
[[nodiscard]] QString toString(AuthOperation operation);
[[nodiscard]] QString toString(AuthFailureReason reason);
// The bare name ("passwordLogin").
[[nodiscard]] QString operationName(AuthOperation operation);

// What a sign-in page shows: the reason picks the text, the code and request id are sanitised.
struct AuthFailure {
    AuthFailureReason reason = AuthFailureReason::unknown;
    QString code = QStringLiteral("AUTH_OPERATION_FAILED");
    std::optional<QString> requestId;
    bool retryable = true;

    // The code when it matches ^[A-Za-z0-9_.-]{1,80}$, else "AUTH_OPERATION_FAILED"; the request id
    // when it matches ^[A-Za-z0-9_.:-]{1,120}$, else none.
    [[nodiscard]] static AuthFailure make(AuthFailureReason reason, const QString &code,
                                          const std::optional<QString> &requestId, bool retryable);
    [[nodiscard]] static AuthFailure unknownFailure();
    [[nodiscard]] static AuthFailure superseded();

    friend bool operator==(const AuthFailure &, const AuthFailure &) = default;
};

struct AuthOperationResult {
    std::optional<AuthFailure> failure;
    AuthOperation operation = AuthOperation::none;
    bool success = false;
};

struct AuthFlowState {
    AuthFlowPhase phase = AuthFlowPhase::submitting;
    AuthOperation operation = AuthOperation::initialize;
    std::optional<AuthFailure> failure;
    bool profileFailure = false;
    // Monotonic time from which the confirmation mail may be resent.
    std::optional<async::Millis> resendAvailableAt;

    [[nodiscard]] AuthFlowState withResendAvailableAt(std::optional<async::Millis> at) const
    {
        AuthFlowState copy = *this;
        copy.resendAvailableAt = at;
        return copy;
    }
};
