/*
 * Sends the catalogue read and the key write through the API client. Each of the two public
 * operations packs its request into a callable that takes a token supplier, and hands it to
 * storedPrincipalCall together with the token storage; the free coroutines make the actual request
 * and choose how the answer is decoded.
 */
#include "features/ops/ops_keys/ops_keys_repository.h"

#include "core/network/api_data_decoder.h"
#include "core/network/stored_principal_call.h"
#include "core/network/vantrel_api_client.h"

#include <functional>

namespace {

using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;

// A free coroutine, so client and supplier are its own parameters and live in its frame until the
// answer arrives, whatever happens to the repository or the calling lambda.
QCoro::Task<OpsKeyCatalog> readCatalog(std::shared_ptr<VantrelApiClient> client, Supplier supplier)
{
    const VantrelApiClient::Decode<OpsKeyCatalog> decode = [](Json data) { return OpsKeyCatalog::read(data); };
    QCoro::Task<OpsKeyCatalog> reading = client->getData<OpsKeyCatalog>(QStringLiteral("/ops/ai/keys"), std::move(supplier), decode);
    co_return co_await std::move(reading);
}

QCoro::Task<void> sendWrite(std::shared_ptr<VantrelApiClient> client, Supplier supplier, QString path, Json body)
{
    // Only success or failure counts; the answer's data is not read.
    const VantrelApiClient::Decode<bool> ignore = [](Json) { return true; };
    QCoro::Task<bool> writing = client->putData<bool>(std::move(path), std::move(supplier), std::move(body), ignore);
    (void)co_await std::move(writing);
}

} // namespace

ApiOpsKeysRepository::ApiOpsKeysRepository(std::shared_ptr<VantrelApiClient> client,
                                           std::shared_ptr<AuthTokenStorage> tokens)
    : _client(std::move(client)), _tokens(std::move(tokens))
{
}

// Encoding keeps a scope with a slash in one segment: "a/b" ends as "a%2Fb".
QString ApiOpsKeysRepository::writePath(const QString &scope)
{
    return QStringLiteral("/ops/ai/keys/") + apiPathSegment(scope);
}

QCoro::Task<OpsKeyCatalog> ApiOpsKeysRepository::catalog()
{
    const std::function<QCoro::Task<OpsKeyCatalog>(Supplier)> call = [client = _client](Supplier supplier) {
        return readCatalog(client, supplier);
    };
    return storedPrincipalCall(_tokens, call);
}

QCoro::Task<void> ApiOpsKeysRepository::write(QString scope, Json body)
{
    const QString path = writePath(scope);
    // The body (with a typed key) is moved into the one request and not kept here.
    auto shared = std::make_shared<Json>(std::move(body));
    // A lambda that is not mutable cannot move out of its own captures, so the body sits behind a
    // shared pointer. The callable is good for one run, since the body is gone after the first.
    const std::function<QCoro::Task<void>(Supplier)> call = [client = _client, path, shared](Supplier supplier) {
        return sendWrite(client, supplier, path, std::move(*shared));
    };
    return storedPrincipalCall(_tokens, call);
}
