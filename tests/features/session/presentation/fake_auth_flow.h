/*
 * Plays the auth port for page tests without a network. The sign-in, sign-up, reset and retry
 * methods all go through one private coroutine, which records the call, takes the prepared result
 * and state, waits if asked to, applies the state and then returns the result. A page sees new
 * state through setState(), which stores it and emits changed(). Prepared values serve one
 * operation, while hold stays in place until the test clears it.
 */
#pragma once

// A scripted auth flow for page tests: the state is set by the test, every operation is recorded
// with its arguments and answers the prepared result (success by default). An operation may be
// held open until the test releases it.

#include "base/async/shared_future.h"
#include "features/session/presentation/pages/auth_flow_port.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

class FakeAuthFlow final : public AuthFlowPort {
public:
    // Arguments keep the port's parameter order, so updateRecoveredPassword records the
    // confirmation before the password.
    struct Call {
        QString operation;
        QStringList arguments;
    };

    AuthFlowState current{.phase = AuthFlowPhase::idle, .operation = AuthOperation::none};
    // Writing this field emits nothing, so a test sets it before it builds the page.
    bool recoverySession = false;
    int secondsRemaining = 0;
    QList<Call> calls;
    // What the next operation answers and the state it leaves; none: success without a change.
    std::optional<AuthOperationResult> nextResult;
    // Taken by the next operation as soon as it is called, even when that operation is then held
    // open.
    std::optional<AuthFlowState> nextState;
    // When set, operations wait for it before they answer.
    std::optional<async::SharedPromise<bool>> hold;

    // Stores first and emits second, so a slot that reads state() sees the new value. It emits
    // even when the state is unchanged.
    void setState(AuthFlowState state)
    {
        current = std::move(state);
        emit changed();
    }

    [[nodiscard]] QStringList operations() const
    {
        QStringList names;
        for (const Call &call : calls) {
            names << call.operation;
        }
        return names;
    }

    [[nodiscard]] const AuthFlowState &state() const override { return current; }
    [[nodiscard]] bool hasRecoverySession() const override { return recoverySession; }
    [[nodiscard]] int resendSecondsRemaining() const override { return secondsRemaining; }

    QCoro::Task<AuthOperationResult> signInWithPassword(QString email, QString password) override
    {
        return answer(QStringLiteral("signInWithPassword"), {email, password}, AuthOperation::passwordLogin);
    }
    QCoro::Task<AuthOperationResult> signUp(QString confirmPassword, QString displayName, QString email,
                                            QString password) override
    {
        return answer(QStringLiteral("signUp"), {confirmPassword, displayName, email, password}, AuthOperation::signUp);
    }
    QCoro::Task<AuthOperationResult> resendSignUpConfirmation(QString email) override
    {
        return answer(QStringLiteral("resendSignUpConfirmation"), {email}, AuthOperation::resendVerification);
    }
    QCoro::Task<AuthOperationResult> requestPasswordReset(QString email) override
    {
        return answer(QStringLiteral("requestPasswordReset"), {email}, AuthOperation::requestPasswordReset);
    }
    QCoro::Task<AuthOperationResult> updateRecoveredPassword(QString confirmPassword, QString password) override
    {
        return answer(QStringLiteral("updateRecoveredPassword"), {confirmPassword, password},
                      AuthOperation::updatePassword);
    }
    QCoro::Task<AuthOperationResult> devLogin(QString devUserKey) override
    {
        return answer(QStringLiteral("devLogin"), {devUserKey}, AuthOperation::devLogin);
    }
    // Has no operation value of its own, so the default result names the operation of the current
    // state.
    QCoro::Task<AuthOperationResult> retryProfile() override
    {
        return answer(QStringLiteral("retryProfile"), {}, current.operation);
    }
    // Does not go through answer(): the prepared result and state stay for the next operation, and
    // hold is not awaited. The resend time is carried over from the old state.
    void cancelCurrentOperation() override
    {
        calls.append({QStringLiteral("cancelCurrentOperation"), {}});
        setState(AuthFlowState{.phase = AuthFlowPhase::idle,
                               .operation = AuthOperation::none,
                               .resendAvailableAt = current.resendAvailableAt});
    }

private:
    // Parameters are taken by value because the coroutine may suspend, and references to the
    // caller's temporaries would dangle by then.
    QCoro::Task<AuthOperationResult> answer(QString name, QStringList arguments, AuthOperation operation)
    {
        calls.append({std::move(name), std::move(arguments)});
        AuthOperationResult result = nextResult.value_or(AuthOperationResult{.operation = operation, .success = true});
        // Both prepared values are taken before the wait, so a test can prepare the next operation
        // while this one is still open.
        std::optional<AuthFlowState> after = nextState;
        nextResult.reset();
        nextState.reset();
        if (hold) {
            // The future is a local copy that lives across the suspension. The released value
            // itself is ignored.
            const async::SharedFuture<bool> released = hold->future();
            (void)co_await released;
        }
        // The state changes before the result is returned, so changed() slots run before the
        // awaiting caller goes on.
        if (after) {
            setState(*after);
        }
        co_return result;
    }
};

inline AuthFailure failureOf(AuthFailureReason reason, const QString &code,
                             std::optional<QString> requestId = std::nullopt)
{
    return AuthFailure{.reason = reason, .code = code, .requestId = std::move(requestId), .retryable = true};
}

// Sets the failure phase. A failure that leaves the recovery form usable needs phase recoveryReady
// instead and is built by hand.
inline AuthFlowState failedState(AuthOperation operation, AuthFailure failure)
{
    return AuthFlowState{.phase = AuthFlowPhase::failure, .operation = operation, .failure = std::move(failure)};
}
