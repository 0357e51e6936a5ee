#pragma once

#include "features/session/data/dto/hosted_auth_result_dto.h"
#include "features/session/data/repositories/auth_session_state_mutation_queue.h"
#include "features/session/data/repositories/auth_state_epoch_coordinator.h"
#include "features/session/data/repositories/provider_session_ownership.h"
#include "features/session/domain/repositories/session_repository.h"

#include <QList>

#include <exception>
#include <memory>

class AuthDiagnostics;
class AuthTokenStorage;
class HostedAuthCallbackHandler;
class HostedAuthRemoteDataSource;
class RecoverySessionVault;
class SessionRemoteDataSource;
class WebSessionCsrfStore;
namespace async {
class Scheduler;
}

// The session repository: the session endpoints, hosted authentication and the stored tokens,
// fenced by one auth epoch. Every change of the signed-in principal runs under a new epoch and
// an API auth transition; the stored tokens are written only through the mutation queue. Must be
// held by a shared_ptr.
class ApiSessionRepository final : public SessionRepository,
                                   public std::enable_shared_from_this<ApiSessionRepository> {
public:
    struct Dependencies {
        std::shared_ptr<SessionRemoteDataSource> sessions;
        std::shared_ptr<AuthTokenStorage> tokens;
        std::shared_ptr<HostedAuthRemoteDataSource> hostedAuth;
        std::shared_ptr<HostedAuthCallbackHandler> callbacks;
        std::shared_ptr<WebSessionCsrfStore> csrf;                // optional
        std::shared_ptr<RecoverySessionVault> recoveryVault;      // a new empty one when none
        std::shared_ptr<AuthDiagnostics> diagnostics;             // optional
        std::shared_ptr<async::Scheduler> scheduler;              // the clock of diagnostics events
    };

    explicit ApiSessionRepository(Dependencies dependencies);
    ~ApiSessionRepository() override;

    void configureAuthContextTransition(AuthStateEpochCoordinator::TransitionStarter starter);

    QCoro::Task<CurrentUser> fetchCurrentUser() override;
    QCoro::Task<std::optional<QString>> readAccessToken() override;
    QCoro::Task<CurrentUser> updateCurrentUser(std::optional<QString> avatarMediaId, CurrentUser currentUser,
                                               QString displayName) override;
    QCoro::Task<CurrentUser> setDefaultIsland(QString islandId) override;

    QCoro::Task<void> devLogin(QString devUserKey) override;
    QCoro::Task<bool> cancelNativePasswordEntry() override;
    QCoro::Task<void> hostedPasswordLogin(QString email, QString password) override;
    QCoro::Task<bool> hostedPasswordSignUp(QString displayName, QString email, QString password) override;
    QCoro::Task<void> resendHostedSignUpConfirmation(QString email) override;
    QCoro::Task<void> requestHostedPasswordReset(QString email) override;

    QCoro::Task<bool> refreshHostedSessionForApi(std::function<void()> ensureExternalContextCurrent) override;

    QCoro::Task<HostedAuthCallbackResolutionResult> consumeHostedAuthCallback() override;
    QCoro::Task<bool> discardHostedAuthCallback() override;

    QCoro::Task<void> signOut() override;
    QCoro::Task<void> revokeAllSessions() override;
    QCoro::Task<void> updateRecoveredPassword(QString password) override;
    void cancelStartupWebSessionPrefetch() override {}

    [[nodiscard]] const AuthStateEpochCoordinator &authState() const { return _authState; }
    [[nodiscard]] const ProviderSessionOwnership &providerSessions() const { return _providerSessions; }

private:
    // One sign-in run: its epoch, whether it began to replace the application session, and the
    // hosted sessions it obtained and has not handed over yet.
    struct HostedAuthIntent {
        quint64 epoch = 0;
        bool isolationRequested = false;
        bool isolated = false;
        QList<QString> pendingProviderSessions;
    };
    using IntentAction = std::function<QCoro::Task<bool>(std::shared_ptr<HostedAuthIntent>)>;

    [[nodiscard]] QCoro::Task<std::optional<QString>> requireAccessToken();
    void recordFailure(const QString &operation, const std::exception_ptr &error);

    // Persistence of the application session, bound to an epoch.
    [[nodiscard]] AuthSessionStateMutationQueue::Check epochCheck(quint64 epoch);
    [[nodiscard]] QCoro::Task<void> persistWrite(AuthSessionStateMutationQueue::Write write, quint64 epoch);
    [[nodiscard]] QCoro::Task<void> clearPersisted(quint64 epoch);
    [[nodiscard]] QCoro::Task<void> discardPersistedBestEffort(quint64 epoch);
    // The revocation steps of revokeAllSessions, before the persisted session is cleared.
    [[nodiscard]] QCoro::Task<void> revokeAllForEpoch(quint64 epoch);

    // Hosted refresh.
    [[nodiscard]] QCoro::Task<bool> refreshForEpoch(quint64 epoch);
    [[nodiscard]] QCoro::Task<bool> refreshOnce(quint64 epoch);

    // Intents.
    [[nodiscard]] QCoro::Task<bool> runIntent(IntentAction action);
    [[nodiscard]] QCoro::Task<bool> runIntentAction(IntentAction action, std::shared_ptr<HostedAuthIntent> intent);
    [[nodiscard]] QCoro::Task<void> isolateApplicationSession(std::shared_ptr<HostedAuthIntent> intent);
    [[nodiscard]] QCoro::Task<void> persistHostedResult(std::shared_ptr<HostedAuthIntent> intent, HostedAuthResultDto result);
    void trackProviderSession(HostedAuthIntent &intent, const QString &token);
    void retainProviderSession(HostedAuthIntent &intent, const QString &token);
    void releaseProviderSessionTracking(HostedAuthIntent &intent);
    [[nodiscard]] QCoro::Task<void> revokeDiscardedProviderSessions(std::shared_ptr<HostedAuthIntent> intent);

    [[nodiscard]] QCoro::Task<QString> requireAccessTokenForTransition(quint64 epoch);
    [[nodiscard]] QCoro::Task<void> isolateApplicationSessionForRecovery();

    Dependencies _deps;
    AuthStateEpochCoordinator _authState;
    AuthSessionStateMutationQueue _mutations;
    ProviderSessionOwnership _providerSessions;
    bool _isolatedForRecovery = false;
};
