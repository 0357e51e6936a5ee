/*
 * Carries a request from its auth snapshot to either a response or a failure, with at most one
 * replay in between. A refused send goes to the coordinator, whose answer decides between
 * replaying, asking the caller to retry and declaring the session expired. Transport failures of
 * both sends pass through one mapping, which also serves the upgrade hook. Transitions are begun
 * here as well, so that observers hear of their start and their settlement.
 */
#include "core/network/api_auth_request_executor.h"

#include "core/config/argument_error.h"
#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_client_failures.h"
#include "core/network/http_transport_error.h"
#include "core/network/session_credential_reader.h"

namespace {

void runHook(const ApiAuthRequestExecutor::FailureHook &hook, const ApiFailure &failure)
{
    // Calling an empty std::function would throw std::bad_function_call, so a missing hook is
    // skipped.
    if (!hook) {
        return;
    }
    try {
        hook(failure);
    } catch (...) {
        // The hook's own trouble must not replace the failure the caller is about to see.
        safeDebugLogCurrentException("api-auth-hook");
    }
}

} // namespace

ApiAuthRequestExecutor::ApiAuthRequestExecutor(std::shared_ptr<async::Scheduler> scheduler)
    : _scheduler(std::move(scheduler))
{
}

QCoro::Task<ScopedApiResponse> ApiAuthRequestExecutor::sendWithAuthRecovery(Request request)
{
    auto self = shared_from_this();
    const bool transitionRequest = request.mode == ApiRequestAuthMode::authenticationTransition;
    // Transition requests pass while a transition blocks others, so the path test keeps that
    // exemption to auth endpoints.
    if (transitionRequest && !isAuthEndpointPath(request.path)) {
        throw ArgumentError(QStringLiteral("path"), request.path,
                            QStringLiteral("Authentication-transition requests must target a supported auth endpoint."));
    }

    const auto coordinator = _coordinator;
    std::optional<ApiAuthRequestContext> context;
    // A supplier brings the context of its binding; an explicit token or a transition request
    // takes a new snapshot. With none of these the request passes even during a transition, and a
    // 401 on it is thrown without recovery.
    if (request.supplier) {
        context = request.supplier->bind(coordinator, _reader);
    } else if (transitionRequest || request.accessToken) {
        context = coordinator->captureRequestContext();
    }
    // An anonymous read has no auth context and nothing to check.
    const std::function<void()> check = [coordinator, context] {
        if (context) {
            coordinator->ensureCurrent(*context);
        }
    };
    if (context) {
        coordinator->ensureRequestAllowed(*context, transitionRequest);
    }

    std::optional<QString> token = request.accessToken;
    if (request.supplier) {
        auto read = co_await async::attempt(request.supplier->resolve());
        check(); // a changed context wins over the read's own failure
        token = std::move(read).value();
    }

    std::optional<ApiFailure> failure;
    {
        auto sent = co_await async::attempt<HttpTransportError>(async::invokeTask(request.send, token, false));
        // Any other exception leaves as it is, ahead of the context check and without a hook call.
        if (sent.failedOtherwise()) {
            sent.rethrowIfFailed();
        }
        if (const HttpTransportError *error = sent.failure()) {
            // Mapped before the context check, so the upgrade hook hears of an outdated client
            // even if the sign-in changed during the send.
            failure = handleTransportFailure(*error);
        }
        check();
        if (sent.succeeded()) {
            // The check travels with the response so that it can be repeated later; it holds its
            // own copy of the context and keeps the coordinator alive.
            co_return ScopedApiResponse{std::move(sent).value(), check};
        }
    }

    // The failure is set by now, since success has returned and other exceptions were rethrown. If
    // one condition is missing, the caller gets this first failure unchanged.
    const bool mayRecover = failure->kind() == ApiFailureKind::unauthenticated && request.recoverAuthentication
                            && coordinator->hasScopedRecovery() && !transitionRequest && context;
    if (!mayRecover) {
        throw *failure;
    }

    check();
    // An exception from the recovery passes through without calling the invalidation hook. The
    // session is declared expired below only for a completed refusal or when there is no result to
    // reuse.
    const std::optional<ApiAuthRecoveryResult> recovery = co_await coordinator->recoverOrReuse(*context);
    check();
    if (!recovery || !recovery->recovered) {
        throw invalidateAuthentication(std::nullopt);
    }
    // Comes before the replay test, so the supplier is given the new token even when this request
    // is not sent again.
    if (request.supplier) {
        request.supplier->acceptRecoveredToken(recovery->accessToken);
    }
    // Replay is off by default. Such a request ends with AUTH_REQUEST_RETRY_REQUIRED although the
    // recovery succeeded, and the caller has to issue it again.
    if (!request.replayAfterAuthRecovery) {
        throw ApiClientFailures::authRequestRetryRequired();
    }

    check();
    std::optional<ApiFailure> replayFailure;
    {
        auto sent =
            co_await async::attempt<HttpTransportError>(async::invokeTask(request.send, recovery->accessToken, false));
        if (sent.failedOtherwise()) {
            sent.rethrowIfFailed();
        }
        if (const HttpTransportError *error = sent.failure()) {
            replayFailure = handleTransportFailure(*error);
        }
        check();
        if (sent.succeeded()) {
            co_return ScopedApiResponse{std::move(sent).value(), check};
        }
    }
    // There is never a second replay.
    if (replayFailure->kind() == ApiFailureKind::unauthenticated) {
        // A 401 on the recovered token ends the session instead of starting another recovery, and
        // the replay's request id goes into the failure.
        throw invalidateAuthentication(replayFailure->requestId());
    }
    throw *replayFailure;
}

QCoro::Task<std::optional<QString>> ApiAuthRequestExecutor::resolveScopedAccessToken(
    std::shared_ptr<ApiAccessTokenSupplier> supplier)
{
    auto self = shared_from_this();
    supplier->bind(_coordinator, _reader);
    auto read = co_await async::attempt(supplier->resolve());
    // Runs before the stored outcome is opened, so a changed context is reported ahead of a failed
    // read.
    supplier->ensureCurrent();
    co_return std::move(read).value();
}

async::Subscription ApiAuthRequestExecutor::addAuthTransitionListener(BeginListener onBegin, SettledListener onSettled)
{
    // Either listener may be empty and then gets a default subscription; the one returned handle
    // ends both halves.
    auto begun = onBegin ? _transitionBegun.add(std::move(onBegin)) : async::Subscription();
    auto settled = onSettled ? _transitionSettled.add(std::move(onSettled)) : async::Subscription();
    auto both = std::make_shared<std::pair<async::Subscription, async::Subscription>>(std::move(begun), std::move(settled));
    return async::Subscription([both] {
        both->first.cancel();
        both->second.cancel();
    });
}

std::shared_ptr<ApiAuthTransition> ApiAuthRequestExecutor::beginAuthTransition()
{
    // The principal is already empty when the begin observers run. The relay holds the executor
    // weakly, so a transition does not keep it alive. If a second transition begins before the
    // first settles, observers hear two begins but one settlement, because the first can no longer
    // settle.
    auto transition = _coordinator->beginAuthTransition();
    std::weak_ptr<ApiAuthRequestExecutor> weak = weak_from_this();
    transition->addOutcomeListener([weak](ApiAuthTransitionOutcome outcome) {
        if (auto self = weak.lock()) {
            self->notifySettled(outcome);
        }
    });
    // An observer's failure never keeps the others from hearing of the transition.
    _transitionBegun.notify();
    return transition;
}

void ApiAuthRequestExecutor::notifySettled(ApiAuthTransitionOutcome outcome)
{
    _transitionSettled.notify(outcome);
}

void ApiAuthRequestExecutor::updateAuthContext(std::optional<QString> principal)
{
    _coordinator->updateAuthContext(std::move(principal));
}

void ApiAuthRequestExecutor::configureSessionCredentialReader(std::shared_ptr<SessionCredentialReader> reader)
{
    _reader = std::move(reader);
}

async::Subscription ApiAuthRequestExecutor::configureAuthInvalidation(FailureHook hook)
{
    return _invalidationHook.set(std::move(hook));
}

async::Subscription ApiAuthRequestExecutor::configureUpgradeRequired(FailureHook hook)
{
    return _upgradeHook.set(std::move(hook));
}

async::Subscription ApiAuthRequestExecutor::configureScopedAuthRecovery(ApiAuthRecoveryCoordinator::ScopedRecovery recovery)
{
    return _coordinator->configureScopedRecovery(std::move(recovery));
}

ApiFailure ApiAuthRequestExecutor::handleTransportFailure(const HttpTransportError &error)
{
    ApiFailure failure = ApiFailure::fromHttp(error.failure(), _scheduler->wallNow());
    if (failure.code() == u"CLIENT_UPGRADE_REQUIRED") {
        // The local copy keeps the callable alive if the hook replaces itself while running.
        const FailureHook hook = _upgradeHook.get();
        runHook(hook, failure);
    }
    return failure;
}

// Returns the failure for the caller to throw and leaves the coordinator's context as it is; any
// reaction is up to the hook.
ApiFailure ApiAuthRequestExecutor::invalidateAuthentication(std::optional<QString> requestId)
{
    ApiFailure failure = ApiClientFailures::authSessionExpired(std::move(requestId));
    const FailureHook hook = _invalidationHook.get();
    runHook(hook, failure);
    return failure;
}
