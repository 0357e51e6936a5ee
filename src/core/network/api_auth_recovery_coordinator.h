#pragma once

#include "base/async/listener_list.h"

#include "base/async/shared_future.h"
#include "core/network/api_auth_request_context.h"
#include "core/network/api_auth_transition.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The auth context of one API client: who is signed in and in which generation, whether a sign-in
// or sign-out transition runs, and the one shared token recovery per auth context. Every
// replacement of the context makes the requests captured before it stale and forgets recoveries.
class ApiAuthRecoveryCoordinator final : public std::enable_shared_from_this<ApiAuthRecoveryCoordinator> {
public:
    using ScopedRecovery = std::function<QCoro::Task<ApiAuthRecoveryResult>(ApiAuthRecoveryContext)>;

    [[nodiscard]] ApiAuthRequestContext captureRequestContext() const;
    [[nodiscard]] bool isCurrent(const ApiAuthRequestContext &context) const;
    // AUTH_CONTEXT_CHANGED when the context is not current.
    void ensureCurrent(const ApiAuthRequestContext &context) const;
    [[nodiscard]] bool isRequestAllowed(const ApiAuthRequestContext &context, bool transitionRequest) const;
    // AUTH_CONTEXT_CHANGED when the context is not current, or a transition runs and this is not
    // one of its requests.
    void ensureRequestAllowed(const ApiAuthRequestContext &context, bool transitionRequest) const;

    // Ignored while a transition runs, and when the principal is unchanged.
    void updateAuthContext(std::optional<QString> principal);
    [[nodiscard]] std::shared_ptr<ApiAuthTransition> beginAuthTransition();

    // The recovery result for a request of `context` that got 401: a new shared recovery when no
    // recovery completed since its token was read, else the cached result of the one that did.
    // None when there is nothing to reuse. Requires the coordinator to be held by a shared_ptr.
    [[nodiscard]] QCoro::Task<std::optional<ApiAuthRecoveryResult>> recoverOrReuse(ApiAuthRequestContext context);

    // Installed until the subscription ends (or another recovery replaces it).
    [[nodiscard]] async::Subscription configureScopedRecovery(ScopedRecovery recovery);
    [[nodiscard]] bool hasScopedRecovery() const { return _scopedRecovery.isSet(); }

    [[nodiscard]] const std::optional<QString> &principal() const { return _principal; }
    [[nodiscard]] quint64 authGeneration() const { return _authGeneration; }
    [[nodiscard]] quint64 recoveryGeneration() const { return _recoveryGeneration; }
    [[nodiscard]] bool isTransitionRunning() const { return _transitionRunning; }

private:
    friend class ApiAuthTransition;

    struct RecoveryTask {
        quint64 id = 0;
        ApiAuthRequestContext context;
        async::SharedFuture<ApiAuthRecoveryResult> future;
    };
    struct RecoveryCache {
        ApiAuthRequestContext context;
        quint64 recoveryGeneration = 0;
        ApiAuthRecoveryResult result;
    };

    void settle(ApiAuthTransition &transition, std::optional<QString> principal, ApiAuthTransitionOutcome outcome);
    void replaceAuthContext(std::optional<QString> principal);
    [[nodiscard]] async::SharedFuture<ApiAuthRecoveryResult> recoverAuthentication(const ApiAuthRequestContext &context);
    [[nodiscard]] QCoro::Task<ApiAuthRecoveryResult> runAuthRecovery(ApiAuthRequestContext context, quint64 taskId);
    void clearTask(quint64 taskId);

    std::optional<QString> _principal;
    quint64 _authGeneration = 0;
    bool _contextSet = false;
    bool _transitionRunning = false;
    std::optional<QString> _previousPrincipal;
    quint64 _recoveryGeneration = 0;
    std::optional<RecoveryTask> _task;
    std::optional<RecoveryCache> _cache;
    quint64 _taskSequence = 0;
    async::HookSlot<QCoro::Task<ApiAuthRecoveryResult>(ApiAuthRecoveryContext)> _scopedRecovery;
};
