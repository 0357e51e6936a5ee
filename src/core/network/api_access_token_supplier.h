#pragma once

#include "base/async/shared_future.h"
#include "core/network/api_auth_request_context.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ApiAuthRecoveryCoordinator;
class SessionCredentialReader;

// The token source of one repository operation. The first request binds it to the auth context of
// that moment; from then on every read and check is against that context, so a change of the
// signed-in principal during the operation ends it with AUTH_CONTEXT_CHANGED. The token is read
// once and cached (a failed read stays failed) until a recovery hands over a new one.
class ApiAccessTokenSupplier final : public std::enable_shared_from_this<ApiAccessTokenSupplier> {
public:
    using FallbackRead = std::function<QCoro::Task<std::optional<QString>>()>;

    // The read used when no session credential reader is bound (repositories pass their token
    // storage read, see requireStoredAccessToken).
    [[nodiscard]] static std::shared_ptr<ApiAccessTokenSupplier> create(FallbackRead fallback = {});

    explicit ApiAccessTokenSupplier(FallbackRead fallback);

    // The token of this operation.
    [[nodiscard]] QCoro::Task<std::optional<QString>> resolve();
    // AUTH_CONTEXT_CHANGED when the bound context is no longer allowed; nothing before binding.
    void ensureCurrent() const;
    // Later requests of this operation use the token a recovery produced.
    void acceptRecoveredToken(std::optional<QString> token);

    // For the request executor: binds on first use, and checks the binding afterwards.
    ApiAuthRequestContext bind(const std::shared_ptr<ApiAuthRecoveryCoordinator> &coordinator,
                               const std::shared_ptr<SessionCredentialReader> &reader);
    [[nodiscard]] bool isBound() const { return _context.has_value(); }
    [[nodiscard]] const std::optional<ApiAuthRequestContext> &boundContext() const { return _context; }

private:
    [[nodiscard]] QCoro::Task<std::optional<QString>> read();

    FallbackRead _fallback;
    std::weak_ptr<ApiAuthRecoveryCoordinator> _coordinator;
    std::shared_ptr<SessionCredentialReader> _reader;
    std::optional<ApiAuthRequestContext> _context;
    std::optional<async::SharedFuture<std::optional<QString>>> _token;
};
