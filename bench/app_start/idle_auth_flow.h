#pragma once

// The sign-in flow as it stands when the sign-in page first shows: idle, nothing to report, and
// every operation a no-op, so the benchmarks of this folder measure the page alone.

#include "features/session/presentation/pages/auth_flow_port.h"

class IdleAuthFlow final : public AuthFlowPort {
public:
    [[nodiscard]] const AuthFlowState &state() const override { return _state; }
    [[nodiscard]] bool hasRecoverySession() const override { return false; }
    [[nodiscard]] int resendSecondsRemaining() const override { return 0; }
    QCoro::Task<AuthOperationResult> signInWithPassword(QString, QString) override { co_return {}; }
    QCoro::Task<AuthOperationResult> signUp(QString, QString, QString, QString) override { co_return {}; }
    QCoro::Task<AuthOperationResult> resendSignUpConfirmation(QString) override { co_return {}; }
    QCoro::Task<AuthOperationResult> requestPasswordReset(QString) override { co_return {}; }
    QCoro::Task<AuthOperationResult> updateRecoveredPassword(QString, QString) override { co_return {}; }
    QCoro::Task<AuthOperationResult> devLogin(QString) override { co_return {}; }
    QCoro::Task<AuthOperationResult> retryProfile() override { co_return {}; }
    void cancelCurrentOperation() override {}

private:
    AuthFlowState _state{.phase = AuthFlowPhase::idle, .operation = AuthOperation::none};
};
