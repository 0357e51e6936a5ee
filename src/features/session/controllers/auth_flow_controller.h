#pragma once

#include "base/async/scheduler.h"
#include "core/config/app_config.h"
#include "features/session/controllers/auth_flow_state.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ApiFailure;
class AuthDiagnostics;
class RecoverySessionVault;
class SessionController;
class SessionRepository;

// The state machine behind the sign-in pages: validates input, runs one auth operation at a time
// through the session repository (the newest operation wins, older ones end superseded), maps
// failures to reasons for the pages, keeps the resend cooldown, and performs the first resolution
// of the stored session. No operation throws.
class AuthFlowController final : public QObject {
    Q_OBJECT

public:
    // Runs before a session ends (the shutdown coordinator's session-end run); errors are ignored.
    using BeforeSessionEnd = std::function<QCoro::Task<void>(async::Millis timeout)>;

    struct Dependencies {
        std::shared_ptr<SessionRepository> repository;
        std::shared_ptr<SessionController> session;
        BeforeSessionEnd beforeSessionEnd;               // optional
        std::optional<AppConfig> config;                 // optional
        std::shared_ptr<RecoverySessionVault> recovery;  // a new empty one when none
        std::shared_ptr<AuthDiagnostics> diagnostics;    // a new one when none
        async::Scheduler *scheduler = nullptr;           // required
    };

    explicit AuthFlowController(Dependencies dependencies);
    ~AuthFlowController() override;

    [[nodiscard]] const AuthFlowState &state() const { return _state; }

    QCoro::Task<AuthOperationResult> initialize();
    QCoro::Task<AuthOperationResult> signInWithPassword(QString email, QString password);
    QCoro::Task<AuthOperationResult> signUp(QString confirmPassword, QString displayName, QString email,
                                            QString password);
    QCoro::Task<AuthOperationResult> resendSignUpConfirmation(QString email);
    QCoro::Task<AuthOperationResult> requestPasswordReset(QString email);
    QCoro::Task<AuthOperationResult> updateRecoveredPassword(QString confirmPassword, QString password);
    QCoro::Task<AuthOperationResult> devLogin(QString devUserKey);
    QCoro::Task<AuthOperationResult> retryProfile();
    QCoro::Task<AuthOperationResult> logout();
    QCoro::Task<AuthOperationResult> revokeAllSessions();
    void cancelCurrentOperation();

    [[nodiscard]] bool hasRecoverySession() const;
    // Whole seconds until a resend is allowed, rounded up; 0 when it is.
    [[nodiscard]] int resendSecondsRemaining() const;

    // The reason for an API failure of an operation (profile: it came from reading the profile).
    [[nodiscard]] static AuthFailure failureFromApi(const ApiFailure &failure, AuthOperation operation = AuthOperation::none,
                                                    bool profile = false);

    void dispose();

signals:
    void changed();

private:
    [[nodiscard]] bool isCurrent(quint64 token) const { return !_disposed && token == _operationToken; }
    void setState(AuthFlowState state);
    void record(AuthOperation operation, const QString &code);
    void record(AuthOperation operation, const QString &code, const std::optional<QString> &requestId);
    quint64 begin(AuthOperation operation);
    AuthOperationResult publishValidation(AuthOperation operation, const QString &code);
    AuthOperationResult superseded(AuthOperation operation);
    AuthOperationResult completeSuccess(AuthOperation operation, quint64 token);
    AuthOperationResult completeApiFailure(AuthOperation operation, quint64 token, const ApiFailure &failure);
    AuthOperationResult completeUnknownFailure(AuthOperation operation, quint64 token);
    // How an operation whose call failed ends; nullopt when the call succeeded.
    std::optional<AuthOperationResult> completeFailure(AuthOperation operation, quint64 token,
                                                       const ApiFailure *apiFailure, bool otherFailure);
    [[nodiscard]] QCoro::Task<AuthOperationResult> resolveProfile(AuthOperation operation, quint64 token);
    [[nodiscard]] QCoro::Task<bool> reconcileSessionAfterAuthenticationIntent(quint64 token);
    [[nodiscard]] QCoro::Task<AuthOperationResult> runSignIn(AuthOperation operation, std::function<QCoro::Task<void>()> intent);
    [[nodiscard]] QCoro::Task<AuthOperationResult> runSessionEnd(bool revokeAll);
    [[nodiscard]] QCoro::Task<void> runBeforeSessionEnd();
    void startResendCooldown(async::Millis duration = async::Millis(30000));
    void scheduleResendTick();
    void handleSessionStateChanged();

    Dependencies _deps;
    AuthFlowState _state;
    quint64 _operationToken = 0;
    bool _disposed = false;
    bool _initialized = false;
    async::ScopedTimer _resendTimer;
    QMetaObject::Connection _sessionConnection;
};

// Validation of what the user typed; the code of the first rule broken, or none.
[[nodiscard]] std::optional<QString> validateAuthEmail(const QString &trimmedEmail);
[[nodiscard]] std::optional<QString> validateAuthEmailPassword(const QString &trimmedEmail, const QString &password);
