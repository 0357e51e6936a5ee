/*
 * Ties the requests of one operation to one auth context and one shared token read. The first bind
 * fixes context and reader; resolve starts the read once and gives later callers the same result
 * until acceptRecoveredToken replaces it. Because read uses the reader present when it starts,
 * bind has to come before resolve, or the fallback is used.
 */
#include "core/network/api_access_token_supplier.h"

#include "core/network/api_auth_recovery_coordinator.h"
#include "core/network/api_client_failures.h"
#include "core/network/session_credential_reader.h"

std::shared_ptr<ApiAccessTokenSupplier> ApiAccessTokenSupplier::create(FallbackRead fallback)
{
    return std::make_shared<ApiAccessTokenSupplier>(std::move(fallback));
}

ApiAccessTokenSupplier::ApiAccessTokenSupplier(FallbackRead fallback) : _fallback(std::move(fallback)) {}

ApiAuthRequestContext ApiAccessTokenSupplier::bind(const std::shared_ptr<ApiAuthRecoveryCoordinator> &coordinator,
                                                   const std::shared_ptr<SessionCredentialReader> &reader)
{
    if (_context) {
        // An expired coordinator locks to null and so no longer matches a live one.
        if (reader != _reader || coordinator != _coordinator.lock()) {
            throw ApiClientFailures::authContextChanged();
        }
        coordinator->ensureRequestAllowed(*_context, false);
        return *_context;
    }
    const ApiAuthRequestContext context = coordinator->captureRequestContext();
    // Refused while a transition runs, even for the transition's own requests.
    coordinator->ensureRequestAllowed(context, false);
    // Stored only after the check passed, so a refused first bind leaves the supplier unbound.
    _coordinator = coordinator;
    _reader = reader;
    _context = context;
    return context;
}

void ApiAccessTokenSupplier::ensureCurrent() const
{
    if (!_context) {
        return;
    }
    auto coordinator = _coordinator.lock();
    if (!coordinator) {
        throw ApiClientFailures::authContextChanged();
    }
    coordinator->ensureRequestAllowed(*_context, false);
}

QCoro::Task<std::optional<QString>> ApiAccessTokenSupplier::resolve()
{
    auto self = shared_from_this();
    if (!_token) {
        _token = async::SharedFuture<std::optional<QString>>::fromTask(read());
    }
    // Awaits a copy, since acceptRecoveredToken may replace _token during the suspension.
    const auto token = *_token;
    co_return co_await token;
}

void ApiAccessTokenSupplier::acceptRecoveredToken(std::optional<QString> token)
{
    ensureCurrent();
    _token = async::SharedFuture<std::optional<QString>>::ready(std::move(token));
}

QCoro::Task<std::optional<QString>> ApiAccessTokenSupplier::read()
{
    auto self = shared_from_this();
    const std::shared_ptr<SessionCredentialReader> reader = _reader;
    const FallbackRead fallback = _fallback;
    if (reader) {
        const std::optional<QString> token = co_await reader->readAccessToken();
        // The context may have changed during the read; checking first makes that error win over a
        // missing token.
        ensureCurrent();
        if (!token || token->isEmpty()) {
            throw ApiClientFailures::noStoredSession();
        }
        co_return token;
    }
    if (!fallback) {
        throw ApiClientFailures::noStoredSession();
    }
    co_return co_await fallback();
}
