#pragma once

#include "features/session/controllers/auth_flow_state.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class AuthFlowController;

// What the sign-in and recovery pages use of the auth flow: its state, its change signal and the
// operations the pages start. The pages hold the port rather than the controller, so that page
// tests can drive every state with a fake.
class AuthFlowPort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual const AuthFlowState &state() const = 0;
    [[nodiscard]] virtual bool hasRecoverySession() const = 0;
    // Whole seconds until the confirmation mail may be resent; 0 when it may.
    [[nodiscard]] virtual int resendSecondsRemaining() const = 0;

    virtual QCoro::Task<AuthOperationResult> signInWithPassword(QString email, QString password) = 0;
    virtual QCoro::Task<AuthOperationResult> signUp(QString confirmPassword, QString displayName, QString email,
                                                    QString password) = 0;
    virtual QCoro::Task<AuthOperationResult> resendSignUpConfirmation(QString email) = 0;
    virtual QCoro::Task<AuthOperationResult> requestPasswordReset(QString email) = 0;
    virtual QCoro::Task<AuthOperationResult> updateRecoveredPassword(QString confirmPassword, QString password) = 0;
    virtual QCoro::Task<AuthOperationResult> devLogin(QString devUserKey) = 0;
    virtual QCoro::Task<AuthOperationResult> retryProfile() = 0;
    virtual void cancelCurrentOperation() = 0;

signals:
    void changed();
};

// The port over the application's auth flow controller; it keeps the controller alive and
// forwards its notifications.
class AuthFlowControllerPort final : public AuthFlowPort {
    Q_OBJECT

public:
    explicit AuthFlowControllerPort(std::shared_ptr<AuthFlowController> controller, QObject *parent = nullptr);

    [[nodiscard]] const AuthFlowState &state() const override;
    [[nodiscard]] bool hasRecoverySession() const override;
    [[nodiscard]] int resendSecondsRemaining() const override;

    QCoro::Task<AuthOperationResult> signInWithPassword(QString email, QString password) override;
    QCoro::Task<AuthOperationResult> signUp(QString confirmPassword, QString displayName, QString email,
                                            QString password) override;
    QCoro::Task<AuthOperationResult> resendSignUpConfirmation(QString email) override;
    QCoro::Task<AuthOperationResult> requestPasswordReset(QString email) override;
    QCoro::Task<AuthOperationResult> updateRecoveredPassword(QString confirmPassword, QString password) override;
    QCoro::Task<AuthOperationResult> devLogin(QString devUserKey) override;
    QCoro::Task<AuthOperationResult> retryProfile() override;
    void cancelCurrentOperation() override;

private:
    std::shared_ptr<AuthFlowController> _controller;
};
