// The sign-in intents of ApiSessionRepository: each sign-in runs inside one auth epoch, never
// interleaves with another sign-in, sign-out or refresh, and never leaves a half-written session
// or a hosted session that nobody owns.
#include "base/async/ensure.h"
#include "base/async/outcome.h"
#include "core/network/api_client_failures.h"
#include "core/network/api_failure.h"
#include "core/storage/auth_token_storage.h"
#include "features/session/data/datasources/hosted_auth_remote_data_source.h"
#include "features/session/data/datasources/session_remote_data_source.h"
#include "features/session/data/repositories/api_session_repository.h"

namespace {

// An empty token counts as missing.
bool isPresent(const std::optional<QString> &token)
{
    return token && !token->isEmpty();
}

} // namespace

// Brackets one sign-in: begins an epoch, runs the action, then ends the transition according to
// whether the old session was given up. A failure is held in outcome so that the cleanup can be
// awaited before it is rethrown.
QCoro::Task<bool> ApiSessionRepository::runIntent(IntentAction action)
{
    auto self = shared_from_this();
    const quint64 epoch = _authState.begin();
    auto intent = std::make_shared<HostedAuthIntent>();
    intent->epoch = epoch;
    const auto outcome = co_await async::attempt(runIntentAction(action, intent));
    if (outcome.succeeded()) {
        releaseProviderSessionTracking(*intent);
        if (intent->isolationRequested) {
            _authState.complete(epoch);
        } else {
            // Nothing was cleared, as when a sign-up awaits email confirmation, so the previous
            // principal comes back.
            _authState.finishIfCurrent(epoch, true);
        }
        co_return outcome.value();
    }

    // Runs before the stale check, so a superseded intent still logs out the hosted sessions it
    // obtained.
    co_await revokeDiscardedProviderSessions(intent);
    // A newer epoch owns the transition now: this run must not end it or clear the stored tokens,
    // and its own error gives way to AUTH_CONTEXT_CHANGED.
    if (!_authState.isCurrent(epoch)) {
        throw ApiClientFailures::authContextChanged();
    }
    if (intent->isolationRequested) {
        const auto finish = [this, epoch] { _authState.finishIfCurrent(epoch); };
        // Clears again if the first clear failed, and returns at once when isolated is already
        // set. The transition then ends without a session, as the old one cannot be restored.
        co_await async::ensure(isolateApplicationSession(intent), finish);
    } else {
        _authState.finishIfCurrent(epoch, true);
    }
    outcome.rethrowIfFailed();
}

QCoro::Task<bool> ApiSessionRepository::runIntentAction(IntentAction action, std::shared_ptr<HostedAuthIntent> intent)
{
    auto self = shared_from_this();
    _authState.ensureCurrent(intent->epoch);
    const bool result = co_await action(intent);
    // Catches an intent superseded during the action's last await, so that runIntent takes the
    // failure path.
    _authState.ensureCurrent(intent->epoch);
    co_return result;
}

QCoro::Task<void> ApiSessionRepository::isolateApplicationSession(std::shared_ptr<HostedAuthIntent> intent)
{
    auto self = shared_from_this();
    if (intent->isolated) {
        co_return;
    }
    // Set before the clear: if that fails halfway, runIntent must not restore the previous
    // principal, whose tokens may be gone.
    intent->isolationRequested = true;
    _authState.ensureCurrent(intent->epoch);
    co_await clearPersisted(intent->epoch);
    // Reached only after a successful clear; otherwise runIntent's failure path tries once more.
    intent->isolated = true;
    _authState.ensureCurrent(intent->epoch);
}

// The order matters: track, clear the old session, write the new tokens, retain. In epoch 7 a
// token is tracked under 7 and pending, then becomes the adopted one once saved; a failure in
// between leaves it pending for revokeDiscardedProviderSessions.
QCoro::Task<void> ApiSessionRepository::persistHostedResult(std::shared_ptr<HostedAuthIntent> intent,
                                                            HostedAuthResultDto result)
{
    auto self = shared_from_this();
    // Fails before isolation, so the previous session stays stored and runIntent can restore its
    // context.
    if (!isPresent(result.accessToken)) {
        _authState.ensureCurrent(intent->epoch);
        throw ApiFailure(ApiFailureKind::unauthenticated, QStringLiteral("HOSTED_ACCESS_TOKEN_MISSING"),
                         QStringLiteral("正式登入没有返回可用 session。"));
    }
    const QString access = *result.accessToken;
    // Comes before the epoch check, which may throw: a superseded intent needs its token on the
    // pending list to log it out.
    trackProviderSession(*intent, access);
    _authState.ensureCurrent(intent->epoch);
    co_await isolateApplicationSession(intent);
    _authState.ensureCurrent(intent->epoch);
    auto tokens = _deps.tokens;
    const std::optional<QString> refresh = result.refreshToken;
    AuthSessionStateMutationQueue::Write write = [tokens, access, refresh] {
        return tokens->saveHostedSession(access, refresh);
    };
    co_await persistWrite(std::move(write), intent->epoch);
    retainProviderSession(*intent, access);
}

void ApiSessionRepository::trackProviderSession(HostedAuthIntent &intent, const QString &token)
{
    // Throws for a revoked token before it is listed, so this intent does not log it out again.
    _providerSessions.track(token, intent.epoch);
    if (!intent.pendingProviderSessions.contains(token)) {
        intent.pendingProviderSessions.append(token);
    }
}

void ApiSessionRepository::retainProviderSession(HostedAuthIntent &intent, const QString &token)
{
    intent.pendingProviderSessions.removeAll(token);
    _providerSessions.retain(token, intent.epoch);
}

void ApiSessionRepository::releaseProviderSessionTracking(HostedAuthIntent &intent)
{
    // A token that persistHostedResult has retained is no longer in this list.
    for (const QString &token : std::as_const(intent.pendingProviderSessions)) {
        _providerSessions.adoptIfTracked(token, intent.epoch);
    }
    intent.pendingProviderSessions.clear();
}

QCoro::Task<void> ApiSessionRepository::revokeDiscardedProviderSessions(std::shared_ptr<HostedAuthIntent> intent)
{
    auto self = shared_from_this();
    // Taken over before the first suspension, so a second call for this intent finds nothing left
    // to revoke.
    const QList<QString> pending = intent->pendingProviderSessions;
    intent->pendingProviderSessions.clear();
    for (const QString &token : pending) {
        // Skips a token that a newer epoch has tracked or adopted, since logging it out could end
        // a session in use.
        if (!_providerSessions.beginRevokeIfOwned(token, intent->epoch)) {
            continue;
        }
        const auto revoked = co_await async::attempt(_deps.hostedAuth->signOut(token, HostedAuthSignOutScope::local));
        if (revoked.failed()) {
            recordFailure(QStringLiteral("discardedProviderSessionRevoke"), revoked.error());
        }
        // Also reached after a failed logout; the token's fingerprint stays among the revoked
        // ones.
        _providerSessions.finishRevoke(token, intent->epoch);
    }
}

// The remote sign-in comes before isolation, so a rejected password leaves the stored session in
// place. The action's false carries no meaning here and is discarded.
QCoro::Task<void> ApiSessionRepository::hostedPasswordLogin(QString email, QString password)
{
    auto self = shared_from_this();
    auto hosted = _deps.hostedAuth;
    // Actions are named locals: GCC 12 destroys a lambda temporary inside a co_await twice.
    IntentAction action = [this, hosted, email, password](std::shared_ptr<HostedAuthIntent> intent) -> QCoro::Task<bool> {
        HostedAuthResultDto result = co_await hosted->signInWithPassword(email, password);
        co_await persistHostedResult(intent, std::move(result));
        co_return false;
    };
    (void)co_await runIntent(std::move(action));
}

QCoro::Task<bool> ApiSessionRepository::hostedPasswordSignUp(QString displayName, QString email, QString password)
{
    auto self = shared_from_this();
    auto hosted = _deps.hostedAuth;
    IntentAction action =
        [this, hosted, displayName, email, password](std::shared_ptr<HostedAuthIntent> intent) -> QCoro::Task<bool> {
            HostedAuthResultDto result = co_await hosted->signUpWithPassword(displayName, email, password);
            _authState.ensureCurrent(intent->epoch);
            // There is no session to store yet: true is returned without isolation, and the
            // present principal is kept.
            if (result.pendingEmailConfirmation) {
                co_return true;
            }
            co_await persistHostedResult(intent, std::move(result));
            co_return false;
        };
    co_return co_await runIntent(std::move(action));
}

// Nothing is tracked here, so a failed dev login has no hosted session to log out.
QCoro::Task<void> ApiSessionRepository::devLogin(QString devUserKey)
{
    auto self = shared_from_this();
    auto sessions = _deps.sessions;
    auto tokens = _deps.tokens;
    IntentAction action = [this, sessions, tokens, devUserKey](std::shared_ptr<HostedAuthIntent> intent) -> QCoro::Task<bool> {
        const DevLoginResult result = (co_await sessions->devLogin(devUserKey)).toDomain();
        // Checked before isolation, so a superseded login does not start clearing the stored
        // session.
        _authState.ensureCurrent(intent->epoch);
        co_await isolateApplicationSession(intent);
        const QString access = result.accessToken;
        AuthSessionStateMutationQueue::Write write = [tokens, access] { return tokens->saveAccessToken(access); };
        co_await persistWrite(std::move(write), intent->epoch);
        co_return false;
    };
    (void)co_await runIntent(std::move(action));
}
