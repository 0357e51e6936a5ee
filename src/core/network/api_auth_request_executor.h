#pragma once

#include "base/async/listener_list.h"
#include "base/async/scheduler.h"
#include "core/network/api_auth_recovery_coordinator.h"
#include "core/network/api_failure.h"
#include "core/network/api_request_auth_mode.h"
#include "core/network/http_transport.h"
#include "core/network/scoped_api_response.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ApiAccessTokenSupplier;
class HttpTransportError;
class SessionCredentialReader;

// Runs every API request in the auth context of its start: refuses it during a sign-in or
// sign-out transition, resolves its token, checks after each wait that the principal is still the
// same, and on a 401 joins the one shared recovery of that context and replays the request once
// where a replay is safe.
class ApiAuthRequestExecutor final : public std::enable_shared_from_this<ApiAuthRequestExecutor> {
public:
    // Performs the HTTP request with the resolved token (none: anonymous) and the session
    // credentials flag (always false on this platform).
    using SendFunction = std::function<QCoro::Task<HttpResponse>(std::optional<QString> token, bool sessionCredentials)>;
    using FailureHook = std::function<void(const ApiFailure &)>;
    using BeginListener = std::function<void()>;
    using SettledListener = std::function<void(ApiAuthTransitionOutcome)>;

    struct Request {
        QString path;
        std::optional<QString> accessToken; // an explicit bearer token
        std::shared_ptr<ApiAccessTokenSupplier> supplier;
        ApiRequestAuthMode mode = ApiRequestAuthMode::standard;
        bool replayAfterAuthRecovery = false;
        SendFunction send;
        bool recoverAuthentication = true;
    };

    explicit ApiAuthRequestExecutor(std::shared_ptr<async::Scheduler> scheduler);

    // Must be held by a shared_ptr. Throws ArgumentError for a transition request to a path that
    // is not an auth endpoint, ApiFailure for every failure of the exchange.
    [[nodiscard]] QCoro::Task<ScopedApiResponse> sendWithAuthRecovery(Request request);

    // Binds the supplier and resolves its token for use outside an API request.
    [[nodiscard]] QCoro::Task<std::optional<QString>> resolveScopedAccessToken(
        std::shared_ptr<ApiAccessTokenSupplier> supplier);

    // Observers of sign-in and sign-out transitions, called in registration order while the
    // subscription lasts.
    [[nodiscard]] async::Subscription addAuthTransitionListener(BeginListener onBegin, SettledListener onSettled = {});
    [[nodiscard]] std::shared_ptr<ApiAuthTransition> beginAuthTransition();
    void updateAuthContext(std::optional<QString> principal);

    void configureSessionCredentialReader(std::shared_ptr<SessionCredentialReader> reader);
    // Each hook stays installed until its subscription ends or another hook replaces it.
    [[nodiscard]] async::Subscription configureAuthInvalidation(FailureHook hook);
    [[nodiscard]] async::Subscription configureUpgradeRequired(FailureHook hook);
    [[nodiscard]] async::Subscription configureScopedAuthRecovery(ApiAuthRecoveryCoordinator::ScopedRecovery recovery);

    // Maps a failure of the HTTP client and, for CLIENT_UPGRADE_REQUIRED, calls the upgrade hook.
    [[nodiscard]] ApiFailure handleTransportFailure(const HttpTransportError &error);

    [[nodiscard]] const std::shared_ptr<ApiAuthRecoveryCoordinator> &coordinator() const { return _coordinator; }
    [[nodiscard]] const std::shared_ptr<SessionCredentialReader> &sessionCredentialReader() const { return _reader; }

private:
    [[nodiscard]] ApiFailure invalidateAuthentication(std::optional<QString> requestId);
    void notifySettled(ApiAuthTransitionOutcome outcome);

    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<ApiAuthRecoveryCoordinator> _coordinator = std::make_shared<ApiAuthRecoveryCoordinator>();
    std::shared_ptr<SessionCredentialReader> _reader;
    async::HookSlot<void(const ApiFailure &)> _invalidationHook;
    async::HookSlot<void(const ApiFailure &)> _upgradeHook;
    async::ListenerList<> _transitionBegun{"api-auth-transition-begin"};
    async::ListenerList<ApiAuthTransitionOutcome> _transitionSettled{"api-auth-transition-settled"};
};
