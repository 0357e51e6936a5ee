/*
 * Runs the signed-in session: token reads, profile calls, hosted refresh, sign-out and password
 * recovery. Work is tied to an epoch from _authState, which is checked again after waits, so that
 * a result belonging to an earlier authentication state ends in an exception and is not used.
 * Changes to stored tokens go through _mutations together with such a check. Sign-out, revoke-all
 * and recovery isolation follow one order: begin a transition, clear what is stored, finish the
 * transition. Refreshes of the same epoch share one running task.
 */
#include "features/session/data/repositories/api_session_repository.h"

#include "base/async/ensure.h"
#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "core/diagnostics/auth_diagnostics.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_client_failures.h"
#include "core/network/api_failure.h"
#include "core/storage/auth_token_storage.h"
#include "features/session/data/datasources/hosted_auth_remote_data_source.h"
#include "features/session/data/datasources/session_remote_data_source.h"
#include "features/session/data/repositories/hosted_auth_callback_handler.h"
#include "features/session/data/repositories/recovery_session_vault.h"

#include <QDateTime>

namespace {

// An empty stored token counts as no token.
bool isPresent(const std::optional<QString> &token)
{
    return token && !token->isEmpty();
}

} // namespace

// The callback reads _deps when it is invoked, not when it is built, and _mutations copies from
// _deps during construction, so _deps has to be initialised before both.
ApiSessionRepository::ApiSessionRepository(Dependencies dependencies)
    : _deps(std::move(dependencies)),
      _authState([this] {
          cancelStartupWebSessionPrefetch();
          if (_deps.sessions) {
              _deps.sessions->clearInitialEntry();
          }
      }),
      _mutations(_deps.tokens, _deps.csrf)
{
    // These two dependencies get fallbacks because later methods use them without a null check.
    // Diagnostics and the scheduler may stay null and are tested where they are used.
    if (!_deps.recoveryVault) {
        _deps.recoveryVault = std::make_shared<RecoverySessionVault>();
    }
    if (!_deps.callbacks) {
        _deps.callbacks = std::make_shared<NoopHostedAuthCallbackHandler>();
    }
}

ApiSessionRepository::~ApiSessionRepository() = default;

void ApiSessionRepository::configureAuthContextTransition(AuthStateEpochCoordinator::TransitionStarter starter)
{
    _authState.configureTransitionStarter(std::move(starter));
}

// Rethrows the stored exception only to learn its type. An ApiFailure supplies its own code and
// request id; anything else, including a null pointer, is recorded under the general code. The
// inspected exception does not leave this method, so the caller still decides whether the
// operation fails.
void ApiSessionRepository::recordFailure(const QString &operation, const std::exception_ptr &error)
{
    if (!_deps.diagnostics) {
        return;
    }
    std::optional<QString> requestId;
    QString code = QStringLiteral("AUTH_BEST_EFFORT_FAILED");
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const ApiFailure &failure) {
        requestId = failure.requestId();
        code = failure.code();
    } catch (...) {
    }
    // Prefers the scheduler's clock, so recorded times follow the same time source as scheduled
    // work.
    const QDateTime now = _deps.scheduler ? _deps.scheduler->wallNow() : QDateTime::currentDateTime();
    _deps.diagnostics->record(now.toLocalTime(), operation, requestId, code);
}

// --- Token reads and profile commands -------------------------------------------------------

QCoro::Task<std::optional<QString>> ApiSessionRepository::readAccessToken()
{
    // Lives in the coroutine frame and keeps the repository alive across every suspension, even if
    // the caller drops its last reference. The object must therefore be owned by a shared_ptr;
    // otherwise shared_from_this throws.
    auto self = shared_from_this();
    const quint64 epoch = _authState.captureRefreshEpoch();
    std::optional<QString> token = co_await _deps.tokens->readAccessToken();
    // The state may have changed while storage was being read, and a token from before that change
    // must not be handed out.
    _authState.ensureCurrent(epoch);
    co_return token;
}

QCoro::Task<std::optional<QString>> ApiSessionRepository::requireAccessToken()
{
    auto self = shared_from_this();
    std::optional<QString> token = co_await readAccessToken();
    if (!isPresent(token)) {
        throw ApiClientFailures::noStoredSession();
    }
    co_return token;
}

// Gives the data source a supplier instead of a token, so the token is read when the supplier is
// asked. The supplier holds the repository weakly: it does not prolong its life, and reports a
// changed context once the repository is gone.
QCoro::Task<CurrentUser> ApiSessionRepository::fetchCurrentUser()
{
    auto self = shared_from_this();
    const quint64 epoch = _authState.captureRefreshEpoch();
    std::weak_ptr<ApiSessionRepository> weak = self;
    auto supplier = ApiAccessTokenSupplier::create([weak]() -> QCoro::Task<std::optional<QString>> {
        auto repository = weak.lock();
        if (!repository) {
            throw ApiClientFailures::authContextChanged();
        }
        co_return co_await repository->requireAccessToken();
    });
    // The outcome is held back until both checks have passed. If the context changed during the
    // request, the caller gets that error and not the stale user or the stale request's own
    // failure.
    auto fetched = co_await async::attempt(_deps.sessions->getCurrentUser(supplier));
    supplier->ensureCurrent();
    _authState.ensureCurrent(epoch);
    co_return fetched.value().toDomain();
}

QCoro::Task<CurrentUser> ApiSessionRepository::updateCurrentUser(std::optional<QString> avatarMediaId,
                                                                 CurrentUser currentUser, QString displayName)
{
    auto self = shared_from_this();
    const QString name = displayName.trimmed();
    // The length is tested after trimming and in UTF-16 units, so a name of spaces is refused
    // before any request, and a character outside the basic plane uses two of the 40: twenty such
    // emoji pass, twenty-one do not.
    if (name.isEmpty() || name.size() > 40) {
        throw ApiFailure(ApiFailureKind::validation, QStringLiteral("DISPLAY_NAME_INVALID"),
                         QStringLiteral("昵称需要填写 1 至 40 个字符。"));
    }
    std::weak_ptr<ApiSessionRepository> weak = self;
    auto supplier = ApiAccessTokenSupplier::create([weak]() -> QCoro::Task<std::optional<QString>> {
        auto repository = weak.lock();
        if (!repository) {
            throw ApiClientFailures::authContextChanged();
        }
        co_return co_await repository->requireAccessToken();
    });
    auto updated = co_await async::attempt(_deps.sessions->updateCurrentUser(supplier, std::move(avatarMediaId), name));
    supplier->ensureCurrent();
    const CurrentUserDto &dto = updated.value();
    // Only the name and avatar come from the answer. The rest, such as the default island and ops,
    // stays as the caller passed it in.
    co_return currentUser.withDisplayName(dto.displayName).withAvatarMediaId(dto.avatarMediaId);
}

// Unlike updateCurrentUser, this returns the user built entirely from the answer, so the caller's
// older copy plays no part.
QCoro::Task<CurrentUser> ApiSessionRepository::setDefaultIsland(QString islandId)
{
    auto self = shared_from_this();
    std::weak_ptr<ApiSessionRepository> weak = self;
    auto supplier = ApiAccessTokenSupplier::create([weak]() -> QCoro::Task<std::optional<QString>> {
        auto repository = weak.lock();
        if (!repository) {
            throw ApiClientFailures::authContextChanged();
        }
        co_return co_await repository->requireAccessToken();
    });
    auto updated = co_await async::attempt(_deps.sessions->setDefaultIsland(supplier, std::move(islandId)));
    supplier->ensureCurrent();
    co_return updated.value().toDomain();
}

// --- Persistence ----------------------------------------------------------------------------

AuthSessionStateMutationQueue::Check ApiSessionRepository::epochCheck(quint64 epoch)
{
    // The check may run after this method has returned, so it holds the repository weakly. A
    // destroyed repository counts as a changed context and throws, just as an outdated epoch does.
    std::weak_ptr<ApiSessionRepository> weak = shared_from_this();
    return [weak, epoch] {
        auto repository = weak.lock();
        if (!repository) {
            throw ApiClientFailures::authContextChanged();
        }
        repository->_authState.ensureCurrent(epoch);
    };
}

// Passes the epoch check along with the write instead of testing here, because the epoch can still
// change between queueing and writing.
QCoro::Task<void> ApiSessionRepository::persistWrite(AuthSessionStateMutationQueue::Write write, quint64 epoch)
{
    auto self = shared_from_this();
    AuthSessionStateMutationQueue::Check check = epochCheck(epoch);
    const async::SharedFuture<void> done = _mutations.writeToken(std::move(write), std::move(check));
    co_await done;
}

QCoro::Task<void> ApiSessionRepository::clearPersisted(quint64 epoch)
{
    auto self = shared_from_this();
    AuthSessionStateMutationQueue::Check check = epochCheck(epoch);
    const async::SharedFuture<void> done = _mutations.clearSession(std::move(check));
    co_await done;
    // Adopted provider sessions are dropped only if the epoch still holds after the wait;
    // otherwise this would wipe what a newer sign-in had adopted.
    _authState.ensureCurrent(epoch);
    _providerSessions.clearAdopted();
}

// Differs from clearPersisted in leaving adopted provider sessions alone and in not checking the
// epoch again after the wait.
QCoro::Task<void> ApiSessionRepository::discardPersistedBestEffort(quint64 epoch)
{
    auto self = shared_from_this();
    AuthSessionStateMutationQueue::Check check = epochCheck(epoch);
    const async::SharedFuture<void> done = _mutations.discardSessionBestEffort(std::move(check));
    co_await done;
}

// --- Hosted refresh -------------------------------------------------------------------------

QCoro::Task<bool> ApiSessionRepository::refreshHostedSessionForApi(std::function<void()> ensureExternalContextCurrent)
{
    // The caller's own context check runs before and after the refresh. If it fails afterwards the
    // call throws, although the new tokens may already be stored.
    auto self = shared_from_this();
    const quint64 epoch = _authState.captureRefreshEpoch();
    _authState.ensureCurrent(epoch, ensureExternalContextCurrent);
    const bool refreshed = co_await refreshForEpoch(epoch);
    _authState.ensureCurrent(epoch, ensureExternalContextCurrent);
    co_return refreshed;
}

// Lets callers of the same epoch join one refresh, since parallel runs would each spend the same
// stored refresh token. A task left by another epoch is not joined; its slot is overwritten.
QCoro::Task<bool> ApiSessionRepository::refreshForEpoch(quint64 epoch)
{
    auto self = shared_from_this();
    auto &slot = _authState.refreshTask();
    if (slot && slot->epoch == epoch) {
        const async::SharedFuture<bool> running = slot->future;
        co_return co_await running;
    }
    const quint64 id = _authState.nextRefreshId();
    const async::SharedFuture<bool> future = async::SharedFuture<bool>::fromTask(refreshOnce(epoch));
    // A refresh that settled without suspending leaves nothing to join, so it never occupies the
    // slot.
    if (!future.isReady()) {
        slot = AuthStateEpochCoordinator::RefreshTask{epoch, id, future};
        std::weak_ptr<ApiSessionRepository> weak = self;
        future.onSettled([weak, id] {
            if (auto repository = weak.lock()) {
                auto &current = repository->_authState.refreshTask();
                // The id protects a newer task. If refresh 7 settles after refresh 8 has taken the
                // slot, the ids differ and 8 stays registered.
                if (current && current->id == id) {
                    current.reset();
                }
            }
        });
    }
    co_return co_await future;
}

// Returns false when there is nothing to refresh with or the service refuses the session, and
// throws for other failures. The epoch is checked around each wait, so an outdated run stops
// early.
QCoro::Task<bool> ApiSessionRepository::refreshOnce(quint64 epoch)
{
    auto self = shared_from_this();
    const auto check = [this, epoch] { _authState.ensureCurrent(epoch); };
    check();
    const std::optional<QString> refreshToken = co_await _deps.tokens->readRefreshToken();
    check();
    if (!isPresent(refreshToken)) {
        co_return false;
    }
    // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the
    // closure must stay alive until the task has finished.
    const auto renew = [this, check, epoch, refreshToken]() -> QCoro::Task<bool> {
        check();
        const HostedAuthResultDto result = co_await _deps.hostedAuth->refreshSession(*refreshToken);
        check();
        if (!isPresent(result.accessToken)) {
            throw ApiFailure(ApiFailureKind::unknown, QStringLiteral("HOSTED_ACCESS_TOKEN_MISSING"),
                             QStringLiteral("正式登入没有返回可用 session。"));
        }
        const QString access = *result.accessToken;
        // The service may answer without a new refresh token. An answer with access token a2 alone
        // is then saved as a2 with the old refresh token, so the next refresh still has one to
        // send.
        const std::optional<QString> refresh = isPresent(result.refreshToken) ? result.refreshToken : refreshToken;
        auto tokens = _deps.tokens;
        // Captures the storage handle and both tokens by value, so the queued write does not
        // depend on this coroutine's locals.
        AuthSessionStateMutationQueue::Write write = [tokens, access, refresh] {
            return tokens->saveHostedSession(access, refresh);
        };
        co_await persistWrite(std::move(write), epoch);
        check();
        co_return true;
    };
    const auto renewed = co_await async::attempt<ApiFailure>(async::invokeTask(renew));
    // Exceptions other than ApiFailure go straight to the caller and are not recorded.
    if (renewed.failedOtherwise()) {
        renewed.rethrowIfFailed();
    }
    if (renewed.succeeded()) {
        co_return renewed.value();
    }
    // Must come before the failure is handled: a refresh that failed because its epoch ended must
    // not discard the tokens of the state that replaced it.
    check();
    recordFailure(QStringLiteral("bearerRefresh"), renewed.error());
    // Only an unauthenticated answer means the stored session is useless, so it is discarded.
    // Other failures, such as being offline, are rethrown below with the tokens kept, and a later
    // refresh can try again.
    if (renewed.failure()->kind() == ApiFailureKind::unauthenticated) {
        co_await discardPersistedBestEffort(epoch);
        co_return false;
    }
    std::rethrow_exception(renewed.error());
}

// --- Sign-out, revoke-all, recovery ---------------------------------------------------------

QCoro::Task<void> ApiSessionRepository::signOut()
{
    // Local sign-out does not depend on the network. The token read, the epoch check and the
    // remote logout are captured as outcomes, so clearing is attempted whatever they gave. A
    // failed remote logout is only recorded and does not fail the sign-out.
    auto self = shared_from_this();
    const quint64 epoch = _authState.begin();
    const auto read = co_await async::attempt(_deps.tokens->readAccessToken());
    const auto current = async::attemptNow([&] { _authState.ensureCurrent(epoch); });
    if (read.succeeded() && current.succeeded() && isPresent(read.value())) {
        const QString token = *read.value();
        const auto logout = co_await async::attempt(_deps.hostedAuth->signOut(token, HostedAuthSignOutScope::local));
        if (logout.failed()) {
            recordFailure(QStringLiteral("nativeLogoutRevoke"), logout.error());
        }
    }
    const auto cleared = co_await async::attempt(clearPersisted(epoch));
    // The transition is finished before anything is rethrown, so an error cannot leave it open. A
    // clearing error is reported ahead of a read or epoch error.
    _authState.finishIfCurrent(epoch);
    cleared.rethrowIfFailed();
    read.rethrowIfFailed();
    current.rethrowIfFailed();
}

// Checks against the epoch of the transition already begun, where readAccessToken would capture
// one of its own.
QCoro::Task<QString> ApiSessionRepository::requireAccessTokenForTransition(quint64 epoch)
{
    auto self = shared_from_this();
    const std::optional<QString> token = co_await _deps.tokens->readAccessToken();
    _authState.ensureCurrent(epoch);
    if (!isPresent(token)) {
        throw ApiClientFailures::noStoredSession();
    }
    co_return *token;
}

// Clears the stored session even when revocation fails. In that case the caller still gets the
// revocation error, but this device no longer holds the token, so the call cannot simply be
// repeated.
QCoro::Task<void> ApiSessionRepository::revokeAllSessions()
{
    auto self = shared_from_this();
    const quint64 epoch = _authState.begin();
    const auto revoked = co_await async::attempt(revokeAllForEpoch(epoch));
    const auto cleared = co_await async::attempt(clearPersisted(epoch));
    _authState.finishIfCurrent(epoch);
    cleared.rethrowIfFailed();
    revoked.rethrowIfFailed();
}

QCoro::Task<void> ApiSessionRepository::revokeAllForEpoch(quint64 epoch)
{
    auto self = shared_from_this();
    const QString token = co_await requireAccessTokenForTransition(epoch);
    _authState.ensureCurrent(epoch);
    // If this call throws, the hosted logout is not attempted. The hosted session goes last
    // because both calls authenticate with the same token.
    co_await _deps.sessions->revokeAllSessions(token);
    const auto logout = co_await async::attempt(_deps.hostedAuth->signOut(token, HostedAuthSignOutScope::global));
    if (logout.failed()) {
        recordFailure(QStringLiteral("nativeGlobalLogoutRevoke"), logout.error());
        logout.rethrowIfFailed();
    }
}

QCoro::Task<void> ApiSessionRepository::isolateApplicationSessionForRecovery()
{
    auto self = shared_from_this();
    const quint64 epoch = _authState.begin();
    const auto finish = [this, epoch] { _authState.finishIfCurrent(epoch); };
    co_await async::ensure(clearPersisted(epoch), finish);
    // Reached only when clearing succeeded. After a failure the flag stays false and the next
    // recovery attempt isolates again.
    _isolatedForRecovery = true;
}

// Can be repeated after a partial failure because the vault remembers the finished steps. If the
// password was updated but revocation failed, the next call skips the update, sends no password
// and resumes at revocation.
QCoro::Task<void> ApiSessionRepository::updateRecoveredPassword(QString password)
{
    auto self = shared_from_this();
    const std::optional<RecoverySessionCredentials> credentials = _deps.recoveryVault->credentials();
    if (!credentials) {
        throw ApiFailure(ApiFailureKind::unauthenticated, QStringLiteral("RECOVERY_SESSION_MISSING"),
                         QStringLiteral("密码重置链接已失效，请重新申请。"));
    }
    // The previous application session is cleared before the password changes, so recovery does
    // not run beside stored tokens of another session.
    if (!_isolatedForRecovery) {
        co_await isolateApplicationSessionForRecovery();
    }
    if (!credentials->passwordUpdated) {
        co_await _deps.hostedAuth->updatePassword(credentials->accessToken, password);
        _deps.recoveryVault->markPasswordUpdated();
    }
    if (!credentials->vantrelSessionsRevoked) {
        const auto revoked = co_await async::attempt(_deps.sessions->revokeAllSessions(credentials->accessToken));
        if (revoked.failed()) {
            recordFailure(QStringLiteral("recoveryVantrelRevoke"), revoked.error());
            revoked.rethrowIfFailed();
        }
        _deps.recoveryVault->markVantrelSessionsRevoked();
    }
    // Comes last because the steps above use the same access token. It has no completion mark, so
    // after a failure here a repeated call runs only this step.
    const auto signedOut =
        co_await async::attempt(_deps.hostedAuth->signOut(credentials->accessToken, HostedAuthSignOutScope::global));
    if (signedOut.failed()) {
        recordFailure(QStringLiteral("recoveryRevoke"), signedOut.error());
        signedOut.rethrowIfFailed();
    }
    // The credentials are dropped only after every step has succeeded; clearing them earlier would
    // make a retry fail with the missing-session error.
    _deps.recoveryVault->clear();
    _isolatedForRecovery = false;
}

// --- Plain forwards and callbacks -----------------------------------------------------------

QCoro::Task<void> ApiSessionRepository::resendHostedSignUpConfirmation(QString email)
{
    auto self = shared_from_this();
    co_await _deps.hostedAuth->resendSignUpConfirmation(std::move(email));
}

// Works without a signed-in user: no epoch is captured and stored tokens are not touched. Failures
// reach the caller unrecorded.
QCoro::Task<void> ApiSessionRepository::requestHostedPasswordReset(QString email)
{
    auto self = shared_from_this();
    co_await _deps.hostedAuth->requestPasswordReset(std::move(email));
}

QCoro::Task<HostedAuthCallbackResolutionResult> ApiSessionRepository::consumeHostedAuthCallback()
{
    auto self = shared_from_this();
    (void)co_await _deps.callbacks->consume();
    co_return HostedAuthCallbackResolutionResult{};
}

QCoro::Task<bool> ApiSessionRepository::discardHostedAuthCallback()
{
    auto self = shared_from_this();
    // The handler is never null here, because the constructor puts in a fallback when none was
    // supplied.
    co_return co_await _deps.callbacks->discard();
}

QCoro::Task<bool> ApiSessionRepository::cancelNativePasswordEntry()
{
    co_return false;
}
