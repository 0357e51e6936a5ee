/*
 * Reads the service topology over HTTP on behalf of the stored principal. fetch() wraps
 * readTopology() in a callable and gives it to storedPrincipalCall() with the token storage; the
 * supplier that callable receives goes on to the client's GET, whose data is then decoded.
 */
#include "features/ops/topology/data/api_topology_repository.h"

#include "core/network/stored_principal_call.h"
#include "core/network/vantrel_api_client.h"
#include "features/ops/topology/data/topology_decoder.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <functional>

namespace {

using TopologySupplier = std::shared_ptr<ApiAccessTokenSupplier>;

// Client and supplier are taken by value so that the coroutine frame owns them while the request
// is suspended.
QCoro::Task<TopologySnapshot> readTopology(std::shared_ptr<VantrelApiClient> client, TopologySupplier supplier)
{
    // Only FormatError is translated; another exception type leaves the lambda unchanged.
    const VantrelApiClient::Decode<TopologySnapshot> decode = [](Json data) {
        try {
            return decodeTopology(data);
        } catch (const FormatError &) {
            throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("OPS_TOPOLOGY_INVALID_RESPONSE"),
                             QStringLiteral("服务拓扑响应无法读取，请重试。"));
        }
    };
    co_return co_await client->getData<TopologySnapshot>(QStringLiteral("/ops/topology"), std::move(supplier), decode);
}

} // namespace

ApiTopologyRepository::ApiTopologyRepository(std::shared_ptr<VantrelApiClient> client,
                                             std::shared_ptr<AuthTokenStorage> tokens)
    : _client(std::move(client)), _tokens(std::move(tokens))
{
}

QCoro::Task<TopologySnapshot> ApiTopologyRepository::fetch()
{
    const std::function<QCoro::Task<TopologySnapshot>(TopologySupplier)> call = [client = _client](TopologySupplier supplier) {
        return readTopology(client, supplier);
    };
    return storedPrincipalCall(_tokens, call);
}
