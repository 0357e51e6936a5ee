/*
 * Puts the pages' port on top of the real auth flow controller. State queries read straight
 * through to the controller, operations are started on it, and its change signal is re-emitted as
 * the port's own, so a page needs only the port. Nothing is cached here, so what a page reads
 * after a change is the controller's current state.
 */
#include "features/session/presentation/pages/auth_flow_port.h"

#include "features/session/controllers/auth_flow_controller.h"

AuthFlowControllerPort::AuthFlowControllerPort(std::shared_ptr<AuthFlowController> controller, QObject *parent)
    : AuthFlowPort(parent), _controller(std::move(controller))
{
    // Signal to signal: the controller's notification leaves as the port's. Qt drops the
    // connection when either object is destroyed.
    connect(_controller.get(), &AuthFlowController::changed, this, &AuthFlowPort::changed);
}

const AuthFlowState &AuthFlowControllerPort::state() const
{
    return _controller->state();
}

bool AuthFlowControllerPort::hasRecoverySession() const
{
    return _controller->hasRecoverySession();
}

int AuthFlowControllerPort::resendSecondsRemaining() const
{
    return _controller->resendSecondsRemaining();
}

QCoro::Task<AuthOperationResult> AuthFlowControllerPort::signInWithPassword(QString email, QString password)
{
    // Not a coroutine itself: the controller's task is handed on, and the port's shared pointer is
    // what holds the controller for its duration.
    return _controller->signInWithPassword(std::move(email), std::move(password));
}

QCoro::Task<AuthOperationResult> AuthFlowControllerPort::signUp(QString confirmPassword, QString displayName,
                                                                QString email, QString password)
{
    // All four arguments are QString, so a swapped pair would still compile; keep the controller's
    // order.
    return _controller->signUp(std::move(confirmPassword), std::move(displayName), std::move(email),
                               std::move(password));
}

QCoro::Task<AuthOperationResult> AuthFlowControllerPort::resendSignUpConfirmation(QString email)
{
    return _controller->resendSignUpConfirmation(std::move(email));
}

QCoro::Task<AuthOperationResult> AuthFlowControllerPort::requestPasswordReset(QString email)
{
    return _controller->requestPasswordReset(std::move(email));
}

QCoro::Task<AuthOperationResult> AuthFlowControllerPort::updateRecoveredPassword(QString confirmPassword,
                                                                                 QString password)
{
    return _controller->updateRecoveredPassword(std::move(confirmPassword), std::move(password));
}

QCoro::Task<AuthOperationResult> AuthFlowControllerPort::devLogin(QString devUserKey)
{
    return _controller->devLogin(std::move(devUserKey));
}

QCoro::Task<AuthOperationResult> AuthFlowControllerPort::retryProfile()
{
    return _controller->retryProfile();
}

void AuthFlowControllerPort::cancelCurrentOperation()
{
    _controller->cancelCurrentOperation();
}
