/*
 * Turns the sign-in flow's enum values into text and builds the failure records that go with them.
 * Each toString() overload joins a fixed type prefix to a bare name found by a switch; for
 * operations that bare name is public by itself through operationName(). Failures come from
 * make(), which filters the text handed to it, or from two factories with constant codes that need
 * no filtering. Nothing is kept between calls except the patterns inside make().
 */
#include "features/session/controllers/auth_flow_state.h"
#include "shared/text/whole_text_pattern.h"


namespace {

// Returns a string literal, so the pointer stays valid for the whole run and nobody frees it. The
// switch has no default label, which lets a compiler with switch warnings report an enumerator
// that was added but not named here.
const char *phaseName(AuthFlowPhase phase)
{
    switch (phase) {
    case AuthFlowPhase::idle: return "idle";
    case AuthFlowPhase::submitting: return "submitting";
    case AuthFlowPhase::success: return "success";
    case AuthFlowPhase::failure: return "failure";
    case AuthFlowPhase::awaitingEmailVerification: return "awaitingEmailVerification";
    case AuthFlowPhase::recoveryReady: return "recoveryReady";
    }
    // Reached by a value outside the enumerators, such as one cast from an integer; without it the
    // function would run off its end.
    return "idle";
}

const char *reasonName(AuthFailureReason reason)
{
    switch (reason) {
    case AuthFailureReason::accountBanned: return "accountBanned";
    case AuthFailureReason::callbackCleanupFailed: return "callbackCleanupFailed";
    case AuthFailureReason::callbackExpired: return "callbackExpired";
    case AuthFailureReason::callbackInvalid: return "callbackInvalid";
    case AuthFailureReason::callbackProviderError: return "callbackProviderError";
    case AuthFailureReason::configuration: return "configuration";
    case AuthFailureReason::emailNotConfirmed: return "emailNotConfirmed";
    case AuthFailureReason::invalidCredentials: return "invalidCredentials";
    case AuthFailureReason::logoutFailed: return "logoutFailed";
    case AuthFailureReason::offline: return "offline";
    case AuthFailureReason::passwordUnchanged: return "passwordUnchanged";
    case AuthFailureReason::passwordUpdateFailed: return "passwordUpdateFailed";
    case AuthFailureReason::profileUnavailable: return "profileUnavailable";
    case AuthFailureReason::rateLimited: return "rateLimited";
    case AuthFailureReason::recoverySessionMissing: return "recoverySessionMissing";
    case AuthFailureReason::sessionExchangeFailed: return "sessionExchangeFailed";
    case AuthFailureReason::sessionExpired: return "sessionExpired";
    case AuthFailureReason::storageUnavailable: return "storageUnavailable";
    case AuthFailureReason::superseded: return "superseded";
    case AuthFailureReason::unknown: return "unknown";
    case AuthFailureReason::unsupportedCallbackCode: return "unsupportedCallbackCode";
    case AuthFailureReason::validation: return "validation";
    case AuthFailureReason::weakPassword: return "weakPassword";
    }
    return "unknown";
}

} // namespace

QString operationName(AuthOperation operation)
{
    switch (operation) {
    case AuthOperation::none: return QStringLiteral("none");
    case AuthOperation::initialize: return QStringLiteral("initialize");
    case AuthOperation::hostedCallback: return QStringLiteral("hostedCallback");
    case AuthOperation::passwordLogin: return QStringLiteral("passwordLogin");
    case AuthOperation::signUp: return QStringLiteral("signUp");
    case AuthOperation::resendVerification: return QStringLiteral("resendVerification");
    case AuthOperation::requestPasswordReset: return QStringLiteral("requestPasswordReset");
    case AuthOperation::updatePassword: return QStringLiteral("updatePassword");
    case AuthOperation::devLogin: return QStringLiteral("devLogin");
    case AuthOperation::logout: return QStringLiteral("logout");
    }
    return QStringLiteral("none");
}

QString toString(AuthFlowPhase phase)
{
    return QStringLiteral("AuthFlowPhase.") + QLatin1String(phaseName(phase));
}

QString toString(AuthOperation operation)
{
    return QStringLiteral("AuthOperation.") + operationName(operation);
}

QString toString(AuthFailureReason reason)
{
    return QStringLiteral("AuthFailureReason.") + QLatin1String(reasonName(reason));
}

AuthFailure AuthFailure::make(AuthFailureReason reason, const QString &code, const std::optional<QString> &requestId,
                              bool retryable)
{
    // Both patterns are built on the first call and reused later; C++ makes the initialisation of
    // a local static thread-safe.
    static const WholeTextPattern codePattern(u"[A-Za-z0-9_.-]{1,80}");
    static const WholeTextPattern requestPattern(u"[A-Za-z0-9_.:-]{1,120}");
    AuthFailure failure;
    failure.reason = reason;
    // A code is kept whole or replaced, not shortened: "weak_password" stays, while "bad code"
    // fails on its space and becomes the fallback.
    failure.code = codePattern.matches(code) ? code : QStringLiteral("AUTH_OPERATION_FAILED");
    // The id pattern also accepts a colon, so "req:42" passes here though it would fail as a code.
    // An id that does not match leaves the field empty instead of getting a substitute.
    if (requestId && requestPattern.matches(*requestId)) {
        failure.requestId = requestId;
    }
    failure.retryable = retryable;
    return failure;
}

AuthFailure AuthFailure::unknownFailure()
{
    // Takes its content from the default member initialisers, so changing a default in the struct
    // changes this failure too.
    return AuthFailure{};
}

AuthFailure AuthFailure::superseded()
{
    // The values are positional and must follow the declaration order of the fields: reason, code,
    // request id, retryable.
    return AuthFailure{AuthFailureReason::superseded, QStringLiteral("AUTH_OPERATION_SUPERSEDED"), std::nullopt, true};
}
