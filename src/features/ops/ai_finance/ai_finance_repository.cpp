/*
 * Fetches the finance document by wrapping one GET request in a call that storedPrincipalCall runs
 * with a token supplier. The window bounds travel by value from fetch() into the request, and the
 * response data is decoded by FinanceData::read.
 */
#include "features/ops/ai_finance/ai_finance_repository.h"

#include "core/network/stored_principal_call.h"
#include "core/network/vantrel_api_client.h"
#include "shared/json/json.h"

#include <functional>

namespace {

using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;

// Parameters are taken by value because the coroutine's frame must own them across suspension;
// references could dangle.
QCoro::Task<FinanceData> readFinance(std::shared_ptr<VantrelApiClient> client, Supplier supplier,
                                     std::optional<QString> from, std::optional<QString> to)
{
    ApiGetOptions options;
    if (from)
        options.queryParameters.append({QStringLiteral("from"), *from});
    if (to)
        options.queryParameters.append({QStringLiteral("to"), *to});
    // This decoder lives in the coroutine's frame until the awaited read has finished.
    const VantrelApiClient::Decode<FinanceData> decode = [](Json data) { return FinanceData::read(data); };
    QCoro::Task<FinanceData> reading =
        client->getData<FinanceData>(QStringLiteral("/ops/ai/finance"), std::move(supplier), decode, std::move(options));
    co_return co_await std::move(reading);
}

} // namespace

ApiAiFinanceRepository::ApiAiFinanceRepository(std::shared_ptr<VantrelApiClient> client,
                                               std::shared_ptr<AuthTokenStorage> tokens)
    : _client(std::move(client)), _tokens(std::move(tokens))
{
}

QCoro::Task<FinanceData> ApiAiFinanceRepository::fetch(std::optional<QString> from, std::optional<QString> to)
{
    // Captures the client instead of this, so the call does not depend on the repository staying
    // alive.
    const std::function<QCoro::Task<FinanceData>(Supplier)> call = [client = _client, from, to](Supplier supplier) {
        return readFinance(client, supplier, from, to);
    };
    return storedPrincipalCall(_tokens, call);
}
