/*
 * Tracks which sign-in is in force by numbering contexts, so that work begun under one can be told
 * from work begun under another. A request takes a snapshot, and later checks compare it with the
 * live fields. Replies of 401 under one context meet in a single recovery task, while a request
 * that comes after its end reuses the cached result. A transition keeps the principal empty until
 * settle installs the final one.
 */
#include "core/network/api_auth_recovery_coordinator.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_client_failures.h"

void ApiAuthRecoveryContext::ensureCurrent() const
{
    if (!isCurrent || !isCurrent()) {
        throw ApiClientFailures::authContextChanged();
    }
}

ApiAuthRequestContext ApiAuthRecoveryCoordinator::captureRequestContext() const
{
    return ApiAuthRequestContext{_authGeneration, _principal, _recoveryGeneration};
}

bool ApiAuthRecoveryCoordinator::isCurrent(const ApiAuthRequestContext &context) const
{
    // The recovery generation takes no part: a completed recovery leaves earlier requests of the
    // same sign-in current. Signing out and in again as the same principal does make them stale,
    // because the generation differs.
    return context.authGeneration == _authGeneration && context.principal == _principal;
}

void ApiAuthRecoveryCoordinator::ensureCurrent(const ApiAuthRequestContext &context) const
{
    if (!isCurrent(context)) {
        throw ApiClientFailures::authContextChanged();
    }
}

bool ApiAuthRecoveryCoordinator::isRequestAllowed(const ApiAuthRequestContext &context, bool transitionRequest) const
{
    return isCurrent(context) && (!_transitionRunning || transitionRequest);
}

void ApiAuthRecoveryCoordinator::ensureRequestAllowed(const ApiAuthRequestContext &context,
                                                      bool transitionRequest) const
{
    if (!isRequestAllowed(context, transitionRequest)) {
        throw ApiClientFailures::authContextChanged();
    }
}

void ApiAuthRecoveryCoordinator::updateAuthContext(std::optional<QString> principal)
{
    // On a fresh coordinator the first call goes through even with no principal, which equals the
    // initial value; it moves the generation from 0 to 1.
    if (_transitionRunning || (_contextSet && principal == _principal)) {
        return;
    }
    replaceAuthContext(std::move(principal));
}

std::shared_ptr<ApiAuthTransition> ApiAuthRecoveryCoordinator::beginAuthTransition()
{
    // A second begin would find the principal already emptied, so the one saved by the first is
    // kept. With A signed in at generation 5, two begins give handles 6 and 7, both carrying A,
    // and only 7 can settle.
    if (!_transitionRunning) {
        _previousPrincipal = _principal;
    }
    _transitionRunning = true;
    replaceAuthContext(std::nullopt);
    return std::make_shared<ApiAuthTransition>(weak_from_this(), _authGeneration, _previousPrincipal);
}

void ApiAuthRecoveryCoordinator::settle(ApiAuthTransition &transition, std::optional<QString> principal,
                                        ApiAuthTransitionOutcome outcome)
{
    // Settling clears the flag and raises the generation, so a repeated call or an older handle
    // ends here without calling its listeners.
    if (!_transitionRunning || transition._authGeneration != _authGeneration) {
        return;
    }
    _transitionRunning = false;
    _previousPrincipal.reset();
    replaceAuthContext(std::move(principal));
    // The new context is in place and the list is a local by now, so a listener may begin another
    // transition or add a listener without disturbing this loop.
    auto listeners = std::move(transition._listeners);
    transition._listeners.clear();
    for (const auto &listener : listeners) {
        try {
            listener(outcome);
        } catch (...) {
            // One listener's failure never keeps the others from hearing the outcome.
            safeDebugLogCurrentException("api-auth-transition-outcome");
        }
    }
}

void ApiAuthRecoveryCoordinator::replaceAuthContext(std::optional<QString> principal)
{
    _contextSet = true;
    _principal = std::move(principal);
    ++_authGeneration;
    _recoveryGeneration = 0;
    _task.reset();
    _cache.reset();
}

async::Subscription ApiAuthRecoveryCoordinator::configureScopedRecovery(ScopedRecovery recovery)
{
    return _scopedRecovery.set(std::move(recovery));
}

QCoro::Task<std::optional<ApiAuthRecoveryResult>> ApiAuthRecoveryCoordinator::recoverOrReuse(ApiAuthRequestContext context)
{
    auto self = shared_from_this();
    ensureCurrent(context);
    std::optional<ApiAuthRecoveryResult> result;
    // Equal numbers mean the rejected token is the latest. A snapshot taken at 2 while the
    // coordinator is at 3 takes the cached result of recovery 3 instead of starting a fourth.
    if (context.recoveryGeneration == _recoveryGeneration) {
        // No recovery completed since this request's token was read.
        result = co_await recoverAuthentication(context);
    } else if (_cache && _cache->context.sameAuth(context) && _cache->recoveryGeneration == _recoveryGeneration) {
        result = _cache->result;
    }
    ensureCurrent(context);
    co_return result;
}

async::SharedFuture<ApiAuthRecoveryResult> ApiAuthRecoveryCoordinator::recoverAuthentication(
    const ApiAuthRequestContext &context)
{
    ensureCurrent(context);
    if (_task && _task->context.sameAuth(context)) {
        return _task->future;
    }
    const quint64 id = ++_taskSequence;
    auto future = async::SharedFuture<ApiAuthRecoveryResult>::fromTask(runAuthRecovery(context, id));
    // A recovery that ends without suspending has already called clearTask. Storing it now would
    // leave a finished task that later requests would join.
    if (!future.isReady()) {
        _task = RecoveryTask{id, context, future};
    }
    return future;
}

QCoro::Task<ApiAuthRecoveryResult> ApiAuthRecoveryCoordinator::runAuthRecovery(ApiAuthRequestContext context,
                                                                              quint64 taskId)
{
    auto self = shared_from_this();
    std::weak_ptr<ApiAuthRecoveryCoordinator> weak = self;
    ApiAuthRecoveryContext recoveryContext{[weak, context] {
        auto coordinator = weak.lock();
        return coordinator && coordinator->isCurrent(context);
    }};
    // Held here: the callback may be reconfigured while its run is in flight.
    const ScopedRecovery recovery = _scopedRecovery.get();
    auto outcome = co_await async::attempt(async::invokeTask(recovery, recoveryContext));
    if (outcome.failed()) {
        clearTask(taskId);
        // A failure is passed on only while its context holds; otherwise the change of sign-in is
        // the error reported.
        if (isCurrent(context)) {
            outcome.rethrowIfFailed();
        }
        throw ApiClientFailures::authContextChanged();
    }
    const ApiAuthRecoveryResult result = std::move(outcome).value();
    // Must come before the cache is written, or a token of the former sign-in would land in the
    // state of the new one.
    if (!isCurrent(context)) {
        clearTask(taskId);
        throw ApiClientFailures::authContextChanged();
    }
    // Counts each completed answer, even one with recovered false, so a refusal is reused too. A
    // thrown failure leaves the count alone, and the next request starts a new recovery.
    ++_recoveryGeneration;
    _cache = RecoveryCache{context, _recoveryGeneration, result};
    clearTask(taskId);
    co_return result;
}

void ApiAuthRecoveryCoordinator::clearTask(quint64 taskId)
{
    // The id keeps a late run of an old context from removing the task of a newer one.
    if (_task && _task->id == taskId) {
        _task.reset();
    }
}
