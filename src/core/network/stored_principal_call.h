#pragma once

#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/require_stored_access_token.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

class AuthTokenStorage;

// A supplier whose token is the stored access token (NO_STORED_SESSION when there is none).
inline std::shared_ptr<ApiAccessTokenSupplier> storedTokenSupplier(const std::shared_ptr<AuthTokenStorage> &tokens)
{
    return ApiAccessTokenSupplier::create([tokens] { return requireStoredAccessToken(tokens); });
}

// The call's result only after the principal check; its failure is rethrown after the check, so a
// change of the signed-in principal during the call surfaces as the supplier's failure.
template <typename T>
QCoro::Task<T> whilePrincipalCurrent(std::shared_ptr<ApiAccessTokenSupplier> supplier, QCoro::Task<T> work)
{
    auto outcome = co_await async::attempt(std::move(work));
    supplier->ensureCurrent();
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    if constexpr (!std::is_void_v<T>)
        co_return std::move(outcome).value();
}

// The domain value (`toDomain()`) of the transfer object `task` gives.
template <typename Dto>
auto domainOf(QCoro::Task<Dto> task) -> QCoro::Task<decltype(std::declval<Dto>().toDomain())>
{
    const Dto dto = co_await std::move(task);
    co_return dto.toDomain();
}

// One data-source call made with a fresh stored-token supplier and checked as above. The call is
// made inside the task, so one that throws before it returns its task is checked alike.
template <typename Call>
auto storedPrincipalCall(std::shared_ptr<AuthTokenStorage> tokens, Call call)
    -> std::invoke_result_t<Call &, std::shared_ptr<ApiAccessTokenSupplier>>
{
    const auto supplier = storedTokenSupplier(tokens);
    if constexpr (std::is_void_v<typename std::invoke_result_t<Call &, std::shared_ptr<ApiAccessTokenSupplier>>::value_type>)
        co_await whilePrincipalCurrent(supplier, async::invokeTask(call, supplier));
    else
        co_return co_await whilePrincipalCurrent(supplier, async::invokeTask(call, supplier));
}
