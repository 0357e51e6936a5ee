/*
 * Every slotted operation takes the same path: run or runVoid counts the call, takes the scripted
 * future out of the slot and awaits it. An answer therefore serves one call, and the next call
 * falls back to the default until the test scripts another. The defaults describe a signed-in user
 * whose requests succeed, while a few overrides skip the slots and return fixed results.
 */
#pragma once

// A session repository whose answers the test gives: each operation awaits the future the test
// set for it (a ready value, a failure, or a promise it settles later) and counts its calls.

#include "base/async/shared_future.h"
#include "core/network/api_failure.h"
#include "features/session/domain/repositories/session_repository.h"

#include <memory>

class FakeSessionRepository final : public SessionRepository {
public:
    template <typename T>
    struct Slot {
        int calls = 0;
        std::optional<async::SharedFuture<T>> next; // none: the default answer

        // U stands in for T so that Slot<void> can still be instantiated: a plain void parameter
        // would not compile, and the constraint then removes answer for it.
        template <typename U = T>
            requires(!std::is_void_v<U>)
        void answer(U value)
        {
            next = async::SharedFuture<T>::ready(std::move(value));
        }
        void fail(const ApiFailure &failure) { next = async::SharedFuture<T>::failed(std::make_exception_ptr(failure)); }
        async::SharedPromise<T> hold()
        {
            async::SharedPromise<T> promise;
            next = promise.future();
            return promise;
        }
    };

    // Shared by fetchCurrentUser and setDefaultIsland: calls adds both up, and a scripted answer
    // goes to whichever runs first.
    Slot<CurrentUser> fetch;
    // An answer holding an empty optional means no token; an empty next means the default,
    // "stored-token".
    Slot<std::optional<QString>> token;
    Slot<void> login;
    Slot<bool> signUpSlot;
    Slot<void> resend;
    Slot<void> reset;
    Slot<void> signOutSlot;
    Slot<void> revokeSlot;
    Slot<void> devLoginSlot;
    Slot<void> recoverySlot;

    QCoro::Task<CurrentUser> fetchCurrentUser() override { return run(fetch, CurrentUser{QStringLiteral("u1")}); }
    QCoro::Task<std::optional<QString>> readAccessToken() override
    {
        return run(token, std::optional<QString>(QStringLiteral("stored-token")));
    }
    QCoro::Task<CurrentUser> updateCurrentUser(std::optional<QString>, CurrentUser user, QString) override
    {
        co_return user;
    }
    QCoro::Task<CurrentUser> setDefaultIsland(QString) override { return run(fetch, CurrentUser{QStringLiteral("u1")}); }
    QCoro::Task<void> devLogin(QString) override { return runVoid(devLoginSlot); }
    QCoro::Task<bool> cancelNativePasswordEntry() override { co_return false; }
    QCoro::Task<void> hostedPasswordLogin(QString, QString) override { return runVoid(login); }
    QCoro::Task<bool> hostedPasswordSignUp(QString, QString, QString) override { return run(signUpSlot, true); }
    QCoro::Task<void> resendHostedSignUpConfirmation(QString) override { return runVoid(resend); }
    QCoro::Task<void> requestHostedPasswordReset(QString) override { return runVoid(reset); }
    QCoro::Task<bool> refreshHostedSessionForApi(std::function<void()>) override { co_return false; }
    QCoro::Task<HostedAuthCallbackResolutionResult> consumeHostedAuthCallback() override
    {
        co_return HostedAuthCallbackResolutionResult{};
    }
    QCoro::Task<bool> discardHostedAuthCallback() override { co_return false; }
    QCoro::Task<void> signOut() override { return runVoid(signOutSlot); }
    QCoro::Task<void> revokeAllSessions() override { return runVoid(revokeSlot); }
    QCoro::Task<void> updateRecoveredPassword(QString) override { return runVoid(recoverySlot); }
    void cancelStartupWebSessionPrefetch() override {}

private:
    // fallback is taken by value so that it lives in the coroutine frame; a reference could dangle
    // once the caller returned its task.
    template <typename T>
    static QCoro::Task<T> run(Slot<T> &slot, T fallback)
    {
        ++slot.calls;
        // Emptied before the await, so a second call made while the first is suspended does not
        // wait on the same future, and the test can already script it.
        std::optional<async::SharedFuture<T>> future = std::exchange(slot.next, std::nullopt);
        if (!future) {
            co_return fallback;
        }
        co_return co_await *future;
    }
    static QCoro::Task<void> runVoid(Slot<void> &slot)
    {
        ++slot.calls;
        std::optional<async::SharedFuture<void>> future = std::exchange(slot.next, std::nullopt);
        if (future) {
            co_await *future;
        }
    }
};

inline ApiFailure testFailure(ApiFailureKind kind, const char *code, std::optional<std::chrono::seconds> retryAfter = {})
{
    ApiFailure::Details details;
    details.retryAfter = retryAfter;
    return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("测试"), details);
}
