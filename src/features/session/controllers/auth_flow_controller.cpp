/*
 * Runs sign-in, sign-up, password recovery and logout as coroutines that report through one shared
 * state. An operation checks its input, takes a token from begin(), awaits the repository and
 * publishes its result while that token is still the newest. After a sign-in the session
 * controller reads the profile; after a failed one it resolves the session again before the
 * failure is shown. Since the controller can be destroyed during an await, the coroutines keep the
 * repository and session in local shared pointers and test a QPointer before they touch members
 * again.
 */
#include "features/session/controllers/auth_flow_controller.h"

#include "base/async/outcome.h"
#include "core/diagnostics/auth_diagnostics.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_failure.h"
#include "features/session/data/repositories/recovery_session_vault.h"
#include "features/session/domain/repositories/session_repository.h"
#include "features/session/controllers/session_controller.h"

#include <QHash>
#include <QPointer>

namespace {

// Used after a successful resend, and after a rate-limited one whose failure carries no retry
// time.
constexpr async::Millis kResendCooldown{30000};
// Handed to the session-end hook as its argument; the await on the hook adds no timer of its own.
constexpr async::Millis kSessionEndTimeout{2000};

// The keys are lower case, so the caller must lower the code first. An unlisted code gives
// nullopt, which lets failureFromApi() fall back to the kind of failure.
std::optional<AuthFailureReason> reasonForCode(const QString &lowerCode)
{
    static const QHash<QString, AuthFailureReason> table = {
        {QStringLiteral("account_banned"), AuthFailureReason::accountBanned},
        {QStringLiteral("auth_session_expired"), AuthFailureReason::sessionExpired},
        {QStringLiteral("hosted_refresh_token_missing"), AuthFailureReason::sessionExpired},
        {QStringLiteral("refresh_token_not_found"), AuthFailureReason::sessionExpired},
        {QStringLiteral("email_not_confirmed"), AuthFailureReason::emailNotConfirmed},
        {QStringLiteral("email_not_verified"), AuthFailureReason::emailNotConfirmed},
        {QStringLiteral("weak_password"), AuthFailureReason::weakPassword},
        {QStringLiteral("password_too_short"), AuthFailureReason::weakPassword},
        {QStringLiteral("same_password"), AuthFailureReason::passwordUnchanged},
        {QStringLiteral("auth_token_storage_unavailable"), AuthFailureReason::storageUnavailable},
        {QStringLiteral("web_session_store_unavailable"), AuthFailureReason::sessionExchangeFailed},
        {QStringLiteral("hosted_access_token_missing"), AuthFailureReason::sessionExchangeFailed},
        {QStringLiteral("auth_jwks_unavailable"), AuthFailureReason::sessionExchangeFailed},
        {QStringLiteral("hosted_auth_not_configured"), AuthFailureReason::configuration},
        {QStringLiteral("auth_configuration_error"), AuthFailureReason::configuration},
    };
    const auto found = table.constFind(lowerCode);
    return found == table.constEnd() ? std::nullopt : std::optional(*found);
}

// Gives the retry flag that failureFromApi() attaches. Reasons not listed here, unknown included,
// count as retryable, so a new reason is retryable until it is added.
bool isRetryable(AuthFailureReason reason)
{
    return reason != AuthFailureReason::accountBanned && reason != AuthFailureReason::configuration
           && reason != AuthFailureReason::callbackCleanupFailed && reason != AuthFailureReason::logoutFailed;
}

// signUp() uses this to turn such a failure into the same outcome as a pending confirmation. The
// comparison ignores case.
bool isExistingAccountCode(const QString &code)
{
    const QString lower = code.toLower();
    return lower == QLatin1String("user_already_exists") || lower == QLatin1String("email_exists")
           || lower == QLatin1String("user_already_registered");
}

} // namespace

// Expects an address that is already trimmed. It asks for an @ that is neither first nor last:
// "a@b" passes, "@b" and "a@" do not, and nothing is checked about the domain.
std::optional<QString> validateAuthEmail(const QString &email)
{
    if (email.isEmpty()) {
        return QStringLiteral("EMAIL_REQUIRED");
    }
    if (!email.contains(QLatin1Char('@')) || email.startsWith(QLatin1Char('@')) || email.endsWith(QLatin1Char('@'))) {
        return QStringLiteral("EMAIL_INVALID");
    }
    return std::nullopt;
}

// The address is checked first, so when both fields are wrong the caller gets the code for the
// address.
std::optional<QString> validateAuthEmailPassword(const QString &email, const QString &password)
{
    if (auto code = validateAuthEmail(email)) {
        return code;
    }
    if (password.isEmpty()) {
        return QStringLiteral("PASSWORD_REQUIRED");
    }
    // size() counts UTF-16 units, not characters: 7 plain letters fail and 8 pass, while a
    // character outside the basic plane counts as two.
    if (password.size() < 8) {
        return QStringLiteral("PASSWORD_TOO_SHORT");
    }
    return std::nullopt;
}

AuthFlowController::AuthFlowController(Dependencies dependencies) : _deps(std::move(dependencies))
{
    // Filling in the optional parts here lets updateRecoveredPassword() call the vault without a
    // null check.
    if (!_deps.recovery) {
        _deps.recovery = std::make_shared<RecoverySessionVault>();
    }
    if (!_deps.diagnostics) {
        _deps.diagnostics = std::make_shared<AuthDiagnostics>();
    }
    // The connection is kept so that dispose() can cut it while the object still exists.
    if (_deps.session) {
        _sessionConnection = connect(_deps.session.get(), &SessionController::changed, this,
                                     &AuthFlowController::handleSessionStateChanged);
    }
}

// The provider normally disposes earlier; a second dispose() returns at once, so calling it here
// again does no harm.
AuthFlowController::~AuthFlowController()
{
    dispose();
}

// The first match wins: logout, then the failure's code, then the profile flag, then the kind. A
// logout that fails while offline is therefore logoutFailed, not offline, and a failure with code
// weak_password stays weakPassword even when its kind is unauthenticated.
AuthFailure AuthFlowController::failureFromApi(const ApiFailure &failure, AuthOperation operation, bool profile)
{
    AuthFailureReason reason = AuthFailureReason::unknown;
    if (operation == AuthOperation::logout) {
        reason = AuthFailureReason::logoutFailed;
    } else if (const auto byCode = reasonForCode(failure.code().toLower())) {
        reason = *byCode;
    } else if (profile) {
        // While reading a profile, an unauthenticated answer means the session has ended; other
        // kinds mean that the profile could not be had.
        reason = failure.kind() == ApiFailureKind::unauthenticated ? AuthFailureReason::sessionExpired
                                                                   : AuthFailureReason::profileUnavailable;
    } else {
        switch (failure.kind()) {
        case ApiFailureKind::offline:
            reason = AuthFailureReason::offline;
            break;
        case ApiFailureKind::unauthenticated:
            // In the two logins an unauthenticated answer is about the credentials just sent. In
            // other operations it is about the session they relied on.
            reason = (operation == AuthOperation::passwordLogin || operation == AuthOperation::devLogin)
                         ? AuthFailureReason::invalidCredentials
                         : AuthFailureReason::sessionExpired;
            break;
        case ApiFailureKind::rateLimited:
            reason = AuthFailureReason::rateLimited;
            break;
        default:
            reason = AuthFailureReason::unknown;
            break;
        }
    }
    return AuthFailure::make(reason, failure.code(), failure.requestId(), isRetryable(reason));
}

// The one place that replaces the state and signals it together. Directly connected listeners run
// before this returns, so a caller must have its other data in order first. After dispose() the
// state stays as it was.
void AuthFlowController::setState(AuthFlowState state)
{
    if (_disposed) {
        return;
    }
    _state = std::move(state);
    emit changed();
}

void AuthFlowController::record(AuthOperation operation, const QString &code)
{
    record(operation, code, std::nullopt);
}

void AuthFlowController::record(AuthOperation operation, const QString &code, const std::optional<QString> &requestId)
{
    // The entry takes its time from the scheduler, so without one nothing is recorded and the
    // operation goes on unchanged.
    if (_deps.diagnostics && _deps.scheduler) {
        _deps.diagnostics->record(_deps.scheduler->wallNow().toLocalTime(), operationName(operation), requestId, code);
    }
}

// Starting an operation makes the previous token stale: if 4 is running, this returns 5 and
// isCurrent(4) turns false. The counter moves before setState(), so listeners already see the old
// operation as outdated. The new state drops the last failure and the profile flag but carries the
// resend deadline over.
quint64 AuthFlowController::begin(AuthOperation operation)
{
    const quint64 token = ++_operationToken;
    record(operation, QStringLiteral("AUTH_OPERATION_STARTED"));
    setState(AuthFlowState{AuthFlowPhase::submitting, operation, {}, false, _state.resendAvailableAt});
    return token;
}

AuthOperationResult AuthFlowController::publishValidation(AuthOperation operation, const QString &code)
{
    // Rejected input also counts as the newest action. Without this step an operation still in
    // flight would later replace the validation failure with its own result.
    ++_operationToken;
    const AuthFailure failure = AuthFailure::make(AuthFailureReason::validation, code, std::nullopt, true);
    setState(AuthFlowState{AuthFlowPhase::failure, operation, failure, false, _state.resendAvailableAt});
    record(operation, failure.code);
    return AuthOperationResult{failure, operation, false};
}

// Leaves the state alone, because it now belongs to the newer operation or is frozen by dispose().
// It needs a live controller; coroutines that find theirs destroyed build the same result without
// calling it.
AuthOperationResult AuthFlowController::superseded(AuthOperation operation)
{
    record(operation, QStringLiteral("AUTH_OPERATION_SUPERSEDED"));
    return AuthOperationResult{AuthFailure::superseded(), operation, false};
}

// Checks the token itself, so it may be called straight after an await, provided the caller has
// made sure the controller still exists.
AuthOperationResult AuthFlowController::completeSuccess(AuthOperation operation, quint64 token)
{
    if (!isCurrent(token)) {
        return superseded(operation);
    }
    setState(AuthFlowState{AuthFlowPhase::success, operation, {}, false, _state.resendAvailableAt});
    record(operation, QStringLiteral("AUTH_OPERATION_SUCCEEDED"));
    return AuthOperationResult{std::nullopt, operation, true};
}

AuthOperationResult AuthFlowController::completeApiFailure(AuthOperation operation, quint64 token,
                                                           const ApiFailure &apiFailure)
{
    if (!isCurrent(token)) {
        return superseded(operation);
    }
    const AuthFailure failure = failureFromApi(apiFailure, operation);
    setState(AuthFlowState{AuthFlowPhase::failure, operation, failure, false, _state.resendAvailableAt});
    record(operation, failure.code, failure.requestId);
    // Must follow setState(), which carries over the previous deadline. startResendCooldown() then
    // writes the new one into the state without a signal, hence the extra changed(). A retry time
    // of 90 seconds becomes 90000 ms; without one the wait is 30000 ms.
    if (operation == AuthOperation::resendVerification && failure.reason == AuthFailureReason::rateLimited) {
        const auto retryAfter = apiFailure.retryAfter();
        startResendCooldown(retryAfter ? std::chrono::duration_cast<async::Millis>(*retryAfter) : kResendCooldown);
        emit changed();
    }
    return AuthOperationResult{failure, operation, false};
}

// Ends a call that failed with something other than an ApiFailure. There is no code or request id
// to pass on, so a fixed failure is published.
AuthOperationResult AuthFlowController::completeUnknownFailure(AuthOperation operation, quint64 token)
{
    if (!isCurrent(token)) {
        return superseded(operation);
    }
    const AuthFailure failure = AuthFailure::unknownFailure();
    setState(AuthFlowState{AuthFlowPhase::failure, operation, failure, false, _state.resendAvailableAt});
    record(operation, failure.code);
    return AuthOperationResult{failure, operation, false};
}

// The token is checked inside the two completers, so nullopt says only that the call succeeded,
// not that the operation is still current. Callers must check that before they publish a success.
std::optional<AuthOperationResult> AuthFlowController::completeFailure(AuthOperation operation, quint64 token,
                                                                   const ApiFailure *apiFailure, bool otherFailure)
{
    if (apiFailure) {
        return completeApiFailure(operation, token, *apiFailure);
    }
    if (otherFailure) {
        return completeUnknownFailure(operation, token);
    }
    return std::nullopt;
}

QCoro::Task<AuthOperationResult> AuthFlowController::resolveProfile(AuthOperation operation, quint64 token)
{
    QPointer<AuthFlowController> self(this);
    // The local copy keeps the session controller alive through the await, even if this object and
    // its dependencies are destroyed meanwhile.
    auto session = _deps.session;
    const SessionResolutionResult result = co_await session->resolveProfile();
    if (!self) {
        co_return AuthOperationResult{AuthFailure::superseded(), operation, false};
    }
    if (!isCurrent(token)) {
        co_return superseded(operation);
    }
    if (!result.failure) {
        co_return completeSuccess(operation, token);
    }
    const AuthFailure failure = failureFromApi(*result.failure, operation, true);
    // The true marks this as a profile failure, which is what retryProfile() asks for: the
    // credentials were accepted, so reading the profile can be repeated without signing in again.
    setState(AuthFlowState{AuthFlowPhase::failure, operation, failure, true, _state.resendAvailableAt});
    record(operation, failure.code, failure.requestId);
    co_return AuthOperationResult{failure, operation, false};
}

// Has the session controller resolve again before the caller publishes how its sign-in or sign-up
// ended. The result of that resolution is ignored; the return value says whether the caller may
// still publish. False can also mean that the controller is gone, so the caller must test its own
// pointer before calling members.
QCoro::Task<bool> AuthFlowController::reconcileSessionAfterAuthenticationIntent(quint64 token)
{
    if (!isCurrent(token)) {
        co_return false;
    }
    QPointer<AuthFlowController> self(this);
    auto session = _deps.session;
    (void)co_await session->resolve();
    // The pointer is tested first because isCurrent() reads members.
    co_return self && isCurrent(token);
}

QCoro::Task<AuthOperationResult> AuthFlowController::initialize()
{
    // The flag is set before the first await, so a second call returns at once even while the
    // first is still running. Its result holds neither a failure nor the success flag.
    if (_initialized) {
        co_return AuthOperationResult{std::nullopt, AuthOperation::initialize, false};
    }
    _initialized = true;
    QPointer<AuthFlowController> self(this);
    auto repository = _deps.repository;
    auto session = _deps.session;
    const quint64 token = begin(AuthOperation::initialize);
    // With a faulty endpoint configuration the start-up ends here: the pending callback is
    // discarded, the session controller is given the failure and no session is resolved.
    if (_deps.config) {
        if (const auto issue = _deps.config->endpointConfigurationIssue()) {
            const auto discarded = co_await async::attempt(repository->discardHostedAuthCallback());
            if (discarded.failed()) {
                safeDebugLog("auth-callback-discard", discarded.error());
            }
            if (!self) {
                co_return AuthOperationResult{AuthFailure::superseded(), AuthOperation::initialize, false};
            }
            // Set before the token check, so the session controller learns of the problem even if
            // a newer operation has taken over. Only this controller's own state is guarded by the
            // token.
            session->setFailure(ApiFailure(ApiFailureKind::invalidResponse, issue->code, issue->message));
            const AuthFailure failure = AuthFailure::make(AuthFailureReason::configuration, issue->code, std::nullopt, true);
            if (isCurrent(token)) {
                setState(AuthFlowState{AuthFlowPhase::failure, AuthOperation::hostedCallback, failure, false, std::nullopt});
                record(AuthOperation::hostedCallback, failure.code);
            }
            co_return AuthOperationResult{failure, AuthOperation::hostedCallback, false};
        }
    }
    // The callback is dealt with before resolve(), so whatever it changed is in place when the
    // session is looked up. If it fails, that is logged and start-up continues with the session as
    // it stands.
    const auto consumed = co_await async::attempt(repository->consumeHostedAuthCallback());
    if (consumed.failed()) {
        safeDebugLog("auth-callback-consume", consumed.error());
    }
    if (!self || !isCurrent(token)) {
        co_return AuthOperationResult{AuthFailure::superseded(), AuthOperation::initialize, false};
    }
    const SessionResolutionResult result = co_await session->resolve();
    if (!self || !isCurrent(token)) {
        co_return AuthOperationResult{AuthFailure::superseded(), AuthOperation::initialize, false};
    }
    // Start-up ends in idle, not in success as completeSuccess() would, so a page does not take it
    // for a finished sign-in.
    if (!result.failure) {
        setState(AuthFlowState{AuthFlowPhase::idle, AuthOperation::none, {}, false, std::nullopt});
        co_return AuthOperationResult{std::nullopt, AuthOperation::initialize, true};
    }
    co_return completeApiFailure(AuthOperation::initialize, token, *result.failure);
}

// Shows an expiry that the session controller noticed outside an operation. During submitting it
// stays out of the way, since the running operation publishes its own outcome.
void AuthFlowController::handleSessionStateChanged()
{
    if (_disposed || _state.phase == AuthFlowPhase::submitting || !_deps.session) {
        return;
    }
    const SessionState &session = _deps.session->state();
    if (session.status != SessionStatus::unauthenticated || !session.failure
        || session.failure->code() != QLatin1String("AUTH_SESSION_EXPIRED")) {
        return;
    }
    // The session controller may signal again with the same failure; without this check each
    // signal would publish and record it anew.
    if (_state.failure && _state.failure->reason == AuthFailureReason::sessionExpired
        && _state.failure->code == session.failure->code()) {
        return;
    }
    // The code AUTH_SESSION_EXPIRED is lowered, found in the table and becomes sessionExpired, the
    // reason the check above compares on the next signal.
    const AuthFailure failure = failureFromApi(*session.failure);
    setState(AuthFlowState{AuthFlowPhase::failure, AuthOperation::initialize, failure, false, std::nullopt});
    record(AuthOperation::initialize, failure.code, failure.requestId);
}

// The shared path of both logins. The intent is taken by value so that it and its captures live in
// this coroutine's frame until the call has finished.
QCoro::Task<AuthOperationResult> AuthFlowController::runSignIn(AuthOperation operation,
                                                               std::function<QCoro::Task<void>()> intent)
{
    QPointer<AuthFlowController> self(this);
    const quint64 token = begin(operation);
    // apiFailure is still read after the reconcile await below, so outcome must remain a local
    // that lives until the end.
    const auto outcome = co_await async::attempt<ApiFailure>(async::invokeTask(intent));
    const ApiFailure *apiFailure = outcome.failure();
    const bool otherFailure = outcome.failedOtherwise();
    if (!self) {
        co_return AuthOperationResult{AuthFailure::superseded(), operation, false};
    }
    if (!apiFailure && !otherFailure) {
        if (!isCurrent(token)) {
            co_return superseded(operation);
        }
        // Accepted credentials are only half of a sign-in; success is published once the profile
        // has been read too.
        co_return co_await resolveProfile(operation, token);
    }
    // On failure the session is resolved first and the failure published afterwards, so listeners
    // meet an up-to-date session. What gets shown is the original failure, not the result of this
    // resolution.
    const bool current = co_await reconcileSessionAfterAuthenticationIntent(token);
    if (!self) {
        co_return AuthOperationResult{AuthFailure::superseded(), operation, false};
    }
    if (!current) {
        co_return superseded(operation);
    }
    co_return apiFailure ? completeApiFailure(operation, token, *apiFailure) : completeUnknownFailure(operation, token);
}

// Only the address is trimmed; spaces in the password count and are sent as typed. The intent
// captures the repository and the strings but not this, so it does not depend on the controller
// surviving.
QCoro::Task<AuthOperationResult> AuthFlowController::signInWithPassword(QString email, QString password)
{
    const QString trimmed = email.trimmed();
    if (const auto code = validateAuthEmailPassword(trimmed, password)) {
        co_return publishValidation(AuthOperation::passwordLogin, *code);
    }
    auto repository = _deps.repository;
    // Named, not a temporary inside the co_await: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<void>()> intent = [repository, trimmed, password]() {
        return repository->hostedPasswordLogin(trimmed, password);
    };
    co_return co_await runSignIn(AuthOperation::passwordLogin, std::move(intent));
}

QCoro::Task<AuthOperationResult> AuthFlowController::devLogin(QString devUserKey)
{
    const QString key = devUserKey.trimmed();
    if (key.isEmpty()) {
        co_return publishValidation(AuthOperation::devLogin, QStringLiteral("DEV_USER_KEY_REQUIRED"));
    }
    auto repository = _deps.repository;
    std::function<QCoro::Task<void>()> intent = [repository, key]() { return repository->devLogin(key); };
    co_return co_await runSignIn(AuthOperation::devLogin, std::move(intent));
}

// The order of the checks decides which single code is shown: name, address, password, then
// confirmation. The four parameters share one type, so swapped arguments still compile; the
// confirmation comes first and the password last.
QCoro::Task<AuthOperationResult> AuthFlowController::signUp(QString confirmPassword, QString displayName, QString email,
                                                            QString password)
{
    const QString trimmedEmail = email.trimmed();
    const QString name = displayName.trimmed();
    const AuthOperation operation = AuthOperation::signUp;
    if (name.isEmpty()) {
        co_return publishValidation(operation, QStringLiteral("DISPLAY_NAME_REQUIRED"));
    }
    // Measured after trimming, in UTF-16 units: 40 pass, 41 do not.
    if (name.size() > 40) {
        co_return publishValidation(operation, QStringLiteral("DISPLAY_NAME_TOO_LONG"));
    }
    if (const auto code = validateAuthEmailPassword(trimmedEmail, password)) {
        co_return publishValidation(operation, *code);
    }
    if (password != confirmPassword) {
        co_return publishValidation(operation, QStringLiteral("PASSWORD_CONFIRMATION_MISMATCH"));
    }
    QPointer<AuthFlowController> self(this);
    auto repository = _deps.repository;
    const quint64 token = begin(operation);
    const auto outcome = co_await async::attempt<ApiFailure>(repository->hostedPasswordSignUp(name, trimmedEmail, password));
    // Three outcomes: no value means the call failed, true means the address awaits confirmation,
    // and false means the account can be used at once.
    std::optional<bool> pending;
    std::optional<ApiFailure> apiFailure;
    if (outcome.succeeded()) {
        pending = outcome.value();
    } else if (outcome.failure()) {
        apiFailure = *outcome.failure();
    } else {
        // Ends as an unknown failure below; the cause is worth a line in the debug log.
        safeDebugLog("auth-sign-up", outcome.error());
    }
    if (!self) {
        co_return AuthOperationResult{AuthFailure::superseded(), operation, false};
    }
    // An address that already has an account looks exactly like a new one awaiting confirmation.
    if (apiFailure && isExistingAccountCode(apiFailure->code())) {
        if (!isCurrent(token)) {
            co_return superseded(operation);
        }
        // From here both cases take the same steps and end in the same state and result. The
        // failure is dropped, so it is neither published nor recorded.
        pending = true;
        apiFailure.reset();
    }
    if (pending) {
        if (!isCurrent(token)) {
            co_return superseded(operation);
        }
        // No confirmation is needed, so this ends like a sign-in, by reading the profile.
        if (!*pending) {
            co_return co_await resolveProfile(operation, token);
        }
        const bool current = co_await reconcileSessionAfterAuthenticationIntent(token);
        if (!self || !current) {
            co_return self ? superseded(operation) : AuthOperationResult{AuthFailure::superseded(), operation, false};
        }
        // The empty deadline drops a cooldown left from an earlier resend, so the new address can
        // ask for one at once. A tick that is still pending then finds 0 seconds left and merely
        // publishes the cleared state once more.
        setState(AuthFlowState{AuthFlowPhase::awaitingEmailVerification, operation, {}, false, std::nullopt});
        co_return AuthOperationResult{std::nullopt, operation, true};
    }
    const bool current = co_await reconcileSessionAfterAuthenticationIntent(token);
    if (!self || !current) {
        co_return self ? superseded(operation) : AuthOperationResult{AuthFailure::superseded(), operation, false};
    }
    co_return apiFailure ? completeApiFailure(operation, token, *apiFailure) : completeUnknownFailure(operation, token);
}

QCoro::Task<AuthOperationResult> AuthFlowController::resendSignUpConfirmation(QString email)
{
    const AuthOperation operation = AuthOperation::resendVerification;
    const QString trimmed = email.trimmed();
    if (const auto code = validateAuthEmail(trimmed)) {
        co_return publishValidation(operation, *code);
    }
    // Refused before begin(), so the repository is not called during the cooldown. The deadline is
    // carried through publishValidation() and keeps running.
    if (resendSecondsRemaining() > 0) {
        co_return publishValidation(operation, QStringLiteral("AUTH_RESEND_COOLDOWN"));
    }
    QPointer<AuthFlowController> self(this);
    auto repository = _deps.repository;
    const quint64 token = begin(operation);
    const auto outcome = co_await async::attempt<ApiFailure>(repository->resendHostedSignUpConfirmation(trimmed));
    const ApiFailure *apiFailure = outcome.failure();
    const bool otherFailure = outcome.failedOtherwise();
    if (!self) {
        co_return AuthOperationResult{AuthFailure::superseded(), operation, false};
    }
    if (auto failed = completeFailure(operation, token, apiFailure, otherFailure)) {
        co_return *failed;
    }
    // Still needed here, because completeFailure() returns nullopt for a successful call without
    // looking at the token.
    if (!isCurrent(token)) {
        co_return superseded(operation);
    }
    // Comes before setState(), which copies the deadline just written; in the other order the
    // published state would lack the new cooldown.
    startResendCooldown(kResendCooldown);
    setState(AuthFlowState{AuthFlowPhase::awaitingEmailVerification, operation, {}, false, _state.resendAvailableAt});
    co_return AuthOperationResult{std::nullopt, operation, true};
}

// Neither the session nor the profile takes part, so unlike a sign-in this goes from the
// repository's answer straight to the completers.
QCoro::Task<AuthOperationResult> AuthFlowController::requestPasswordReset(QString email)
{
    const AuthOperation operation = AuthOperation::requestPasswordReset;
    const QString trimmed = email.trimmed();
    if (const auto code = validateAuthEmail(trimmed)) {
        co_return publishValidation(operation, *code);
    }
    QPointer<AuthFlowController> self(this);
    auto repository = _deps.repository;
    const quint64 token = begin(operation);
    const auto outcome = co_await async::attempt<ApiFailure>(repository->requestHostedPasswordReset(trimmed));
    const ApiFailure *apiFailure = outcome.failure();
    const bool otherFailure = outcome.failedOtherwise();
    if (!self) {
        co_return AuthOperationResult{AuthFailure::superseded(), operation, false};
    }
    if (auto failed = completeFailure(operation, token, apiFailure, otherFailure)) {
        co_return *failed;
    }
    co_return completeSuccess(operation, token);
}

// Needs credentials in the recovery vault. Failures that leave them usable return to
// recoveryReady, so the user can try again on the same page; a missing or expired recovery session
// ends in the failure phase.
QCoro::Task<AuthOperationResult> AuthFlowController::updateRecoveredPassword(QString confirmPassword, QString password)
{
    const AuthOperation operation = AuthOperation::updatePassword;
    if (!hasRecoverySession()) {
        // Bumped as in publishValidation(), so that an older operation cannot overwrite this
        // failure.
        ++_operationToken;
        const AuthFailure failure = AuthFailure::make(AuthFailureReason::recoverySessionMissing,
                                                      QStringLiteral("RECOVERY_SESSION_MISSING"), std::nullopt, false);
        setState(AuthFlowState{AuthFlowPhase::failure, operation, failure, false, _state.resendAvailableAt});
        record(operation, failure.code);
        co_return AuthOperationResult{failure, operation, false};
    }
    // Captures this, so after an await it may be called only once self has been checked. It moves
    // the token on, which makes the finished attempt stale as well.
    const auto publishRecovery = [this, operation](AuthFailure failure) {
        ++_operationToken;
        setState(AuthFlowState{AuthFlowPhase::recoveryReady, operation, failure, false, _state.resendAvailableAt});
        record(operation, failure.code, failure.requestId);
        return AuthOperationResult{failure, operation, false};
    };
    std::optional<QString> code;
    if (password.isEmpty()) {
        code = QStringLiteral("PASSWORD_REQUIRED");
    } else if (password.size() < 8) {
        code = QStringLiteral("PASSWORD_TOO_SHORT");
    } else if (password != confirmPassword) {
        code = QStringLiteral("PASSWORD_CONFIRMATION_MISMATCH");
    }
    if (code) {
        co_return publishRecovery(AuthFailure::make(AuthFailureReason::validation, *code, std::nullopt, true));
    }
    QPointer<AuthFlowController> self(this);
    auto repository = _deps.repository;
    auto session = _deps.session;
    const quint64 token = begin(operation);
    const auto outcome = co_await async::attempt<ApiFailure>(repository->updateRecoveredPassword(password));
    const ApiFailure *apiFailure = outcome.failure();
    const bool otherFailure = outcome.failedOtherwise();
    if (!self) {
        co_return AuthOperationResult{AuthFailure::superseded(), operation, false};
    }
    if (!apiFailure && !otherFailure) {
        // Done before the token check in completeSuccess(): the password has changed even if a
        // newer operation has taken over. While this operation is still submitting,
        // handleSessionStateChanged() ignores the resulting signal.
        session->markNoSession();
        co_return completeSuccess(operation, token);
    }
    if (!isCurrent(token)) {
        co_return superseded(operation);
    }
    if (otherFailure) {
        co_return publishRecovery(
            AuthFailure::make(AuthFailureReason::passwordUpdateFailed, QStringLiteral("PASSWORD_UPDATE_FAILED"), std::nullopt, true));
    }
    // The general mapping is narrowed to reasons that make sense for this page. An unauthenticated
    // answer first becomes sessionExpired and then recoverySessionMissing, since the session in
    // question is the recovery one.
    AuthFailureReason reason = failureFromApi(*apiFailure, operation).reason;
    switch (reason) {
    case AuthFailureReason::sessionExpired:
        reason = AuthFailureReason::recoverySessionMissing;
        break;
    case AuthFailureReason::weakPassword:
    case AuthFailureReason::passwordUnchanged:
    case AuthFailureReason::offline:
    case AuthFailureReason::rateLimited:
    case AuthFailureReason::configuration:
        break;
    default:
        // Reasons without a case of their own, such as unknown or accountBanned, end as
        // passwordUpdateFailed unless the code itself says that the recovery session is missing.
        // That comparison is case-sensitive.
        reason = apiFailure->code() == QLatin1String("RECOVERY_SESSION_MISSING") ? AuthFailureReason::recoverySessionMissing
                                                                                : AuthFailureReason::passwordUpdateFailed;
        break;
    }
    // Worked out afresh, because the flag from failureFromApi() belongs to the reason before it
    // was narrowed.
    const bool retryable = reason != AuthFailureReason::recoverySessionMissing && reason != AuthFailureReason::configuration;
    const AuthFailure failure = AuthFailure::make(reason, apiFailure->code(), apiFailure->requestId(), retryable);
    if (reason == AuthFailureReason::recoverySessionMissing) {
        // Cleared before publishing, so a listener that calls hasRecoverySession() during the
        // signal sees the vault after the clearing.
        _deps.recovery->clear();
        setState(AuthFlowState{AuthFlowPhase::failure, operation, failure, false, _state.resendAvailableAt});
        record(operation, failure.code, failure.requestId);
        co_return AuthOperationResult{failure, operation, false};
    }
    co_return publishRecovery(failure);
}

QCoro::Task<AuthOperationResult> AuthFlowController::retryProfile()
{
    // Read before begin() replaces the state. The retry runs under the operation that failed, so a
    // login whose profile could not be read still finishes as a login.
    const AuthOperation operation = _state.operation;
    if (!_state.profileFailure) {
        co_return publishValidation(operation, QStringLiteral("AUTH_PROFILE_RETRY_UNAVAILABLE"));
    }
    const quint64 token = begin(operation);
    co_return co_await resolveProfile(operation, token);
}

QCoro::Task<void> AuthFlowController::runBeforeSessionEnd()
{
    // The copy keeps the hook alive in this frame while it is suspended. No member is used after
    // the await, so no pointer check is needed, and a failing hook is logged without stopping the
    // logout.
    const BeforeSessionEnd hook = _deps.beforeSessionEnd;
    if (!hook) {
        co_return;
    }
    const auto ended = co_await async::attempt(async::invokeTask(hook, kSessionEndTimeout));
    if (ended.failed()) {
        safeDebugLog("auth-before-session-end", ended.error());
    }
}

// The hook runs first, while the session still exists; then the repository ends it, and last the
// session controller is told. The step after the hook uses locals only, so the repository call
// goes ahead even if the controller was destroyed or another operation began meanwhile.
QCoro::Task<AuthOperationResult> AuthFlowController::runSessionEnd(bool revokeAll)
{
    const AuthOperation operation = AuthOperation::logout;
    QPointer<AuthFlowController> self(this);
    auto repository = _deps.repository;
    auto session = _deps.session;
    const quint64 token = begin(operation);
    co_await runBeforeSessionEnd();
    // Named: GCC 12 destroys a task chosen by ?: inside a co_await expression twice.
    QCoro::Task<void> ending = revokeAll ? repository->revokeAllSessions() : repository->signOut();
    const auto outcome = co_await async::attempt<ApiFailure>(std::move(ending));
    const ApiFailure *apiFailure = outcome.failure();
    const bool otherFailure = outcome.failedOtherwise();
    if (!self) {
        co_return AuthOperationResult{AuthFailure::superseded(), operation, false};
    }
    const auto failed = completeFailure(operation, token, apiFailure, otherFailure);
    AuthOperationResult result = failed ? *failed : completeSuccess(operation, token);
    // Runs after failure as well as success, so a failed call still leaves the session controller
    // without a session while the state shows logoutFailed. The token check spares a session that
    // a newer sign-in may have set up during the wait.
    if (isCurrent(token)) {
        session->markNoSession();
    }
    co_return result;
}

QCoro::Task<AuthOperationResult> AuthFlowController::logout()
{
    co_return co_await runSessionEnd(false);
}

QCoro::Task<AuthOperationResult> AuthFlowController::revokeAllSessions()
{
    co_return co_await runSessionEnd(true);
}

// Does not stop the repository call, which may still take effect; it only makes the token stale so
// that the result is not published. The operation is recorded first, because setState() resets it
// to none. The resend cooldown stays.
void AuthFlowController::cancelCurrentOperation()
{
    record(_state.operation, QStringLiteral("AUTH_OPERATION_CANCELLED"));
    ++_operationToken;
    setState(AuthFlowState{AuthFlowPhase::idle, AuthOperation::none, {}, false, _state.resendAvailableAt});
}

// Asks the vault each time, so there is no cached answer that could fall out of step with it.
bool AuthFlowController::hasRecoverySession() const
{
    return _deps.recovery && _deps.recovery->credentials().has_value();
}

int AuthFlowController::resendSecondsRemaining() const
{
    if (!_state.resendAvailableAt || !_deps.scheduler) {
        return 0;
    }
    // Measured on the monotonic clock, so changing the system time neither shortens nor prolongs
    // the wait.
    const qint64 left = (*_state.resendAvailableAt - _deps.scheduler->monotonicNow()).count();
    if (left <= 0) {
        return 0;
    }
    // Adding 999 before dividing rounds up: 1 ms gives 1, 1000 ms gives 1 and 1001 ms gives 2. The
    // result reaches 0 only when the deadline has passed.
    return static_cast<int>((left + 999) / 1000);
}

// Cancels the earlier timer so that two chains of ticks never run side by side. The deadline goes
// into the state without a signal, so the caller must publish afterwards.
void AuthFlowController::startResendCooldown(async::Millis duration)
{
    _resendTimer.cancel();
    _state = _state.withResendAvailableAt(_deps.scheduler->monotonicNow() + duration);
    scheduleResendTick();
}

// Each call arms a single shot of one second, and the callback arms the next while time is left. A
// 30-second cooldown thus signals about once a second and then stops by itself.
void AuthFlowController::scheduleResendTick()
{
    QPointer<AuthFlowController> self(this);
    _resendTimer = _deps.scheduler->after(async::Millis(1000), [self] {
        if (!self || self->_disposed) {
            return;
        }
        if (self->resendSecondsRemaining() > 0) {
            // The stored state has not changed, but resendSecondsRemaining() now gives a smaller
            // number, so listeners must be told to read it again.
            emit self->changed();
            self->scheduleResendTick();
            return;
        }
        // Clearing the deadline ends the chain and sends the last signal, on which a page can
        // allow a resend.
        self->setState(self->_state.withResendAvailableAt(std::nullopt));
    });
}

// Once the flag is set isCurrent() is false for every token, so operations still awaiting end as
// superseded and publish nothing. The tick and the session signal are cut off as well, and further
// calls do nothing.
void AuthFlowController::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    _resendTimer.cancel();
    QObject::disconnect(_sessionConnection);
}
