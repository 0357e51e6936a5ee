/*
 * Carries a heartbeat from the repository to the HTTP endpoint and back. The repository wraps the
 * stored token in a supplier, the data source posts the island id and decodes the reply, and the
 * repository reduces the decoded reply to the domain value. Both layers hold the result in an
 * outcome first, which lets them translate an error or check the signed-in principal before the
 * caller sees anything.
 */
#include "features/island_presence/heartbeat/presence_heartbeat.h"

#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_client_failures.h"
#include "core/network/require_stored_access_token.h"
#include "core/network/vantrel_api_client.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"
#include "shared/text/utf16.h"

PresenceHeartbeatDto PresenceHeartbeatDto::fromJson(const Json &data)
{
    const Json &presence = wire::asMap(wire::field(wire::asMap(data), "presence"));
    PresenceHeartbeatDto dto;
    dto.islandId = wire::requiredString(presence, {"islandId"});
    dto.memberId = wire::requiredString(presence, {"memberId"});
    dto.userId = wire::requiredString(presence, {"userId"});
    dto.lastActiveAt = wire::requiredDateTime(presence, {"lastActiveAt"});
    dto.presence = wire::requiredString(presence, {"presence"});
    return dto;
}

namespace {

PresenceHeartbeatDto decodeHeartbeat(const Json &data)
{
    return PresenceHeartbeatDto::fromJson(data);
}

} // namespace

HttpPresenceRemoteDataSource::HttpPresenceRemoteDataSource(std::shared_ptr<VantrelApiClient> client)
    : _client(std::move(client))
{
}

QCoro::Task<PresenceHeartbeatDto> HttpPresenceRemoteDataSource::heartbeat(std::shared_ptr<ApiAccessTokenSupplier> supplier,
                                                                          QString islandId)
{
    // Keeps the client alive across the await, even if this data source is destroyed meanwhile.
    auto client = _client;
    ApiPostOptions options;
    options.body = Json{{"islandId", utf16::toUtf8(islandId)}}; // no idempotency key: never replayed
    VantrelApiClient::Decode<PresenceHeartbeatDto> decode = decodeHeartbeat;
    QCoro::Task<PresenceHeartbeatDto> request = client->postData<PresenceHeartbeatDto>(
        QStringLiteral("/presence/heartbeat"), std::move(supplier), std::move(decode), std::move(options));
    auto outcome = co_await async::attempt(std::move(request));
    if (outcome.failed()) {
        try {
            // Rethrown to sort it by type: a FormatError becomes the invalid-data failure, and any
            // other exception passes the catch unchanged.
            std::rethrow_exception(outcome.error());
        } catch (const FormatError &) {
            throw ApiClientFailures::invalidApiData();
        }
    }
    co_return std::move(outcome).value();
}

ApiPresenceRepository::ApiPresenceRepository(std::shared_ptr<PresenceRemoteDataSource> remote,
                                             std::shared_ptr<AuthTokenStorage> storage)
    : _remote(std::move(remote)), _storage(std::move(storage))
{
}

QCoro::Task<PresenceHeartbeat> ApiPresenceRepository::heartbeat(QString islandId)
{
    auto storage = _storage;
    // The lambda shares ownership of the storage instead of capturing this repository, so it
    // doesn't depend on the repository's lifetime.
    auto supplier = ApiAccessTokenSupplier::create([storage] { return requireStoredAccessToken(storage); });
    auto remote = _remote;
    auto outcome = co_await async::attempt(remote->heartbeat(supplier, std::move(islandId)));
    // Has to run before value() is read: if the principal changed during the request, that failure
    // takes the place of a result as well as of an error from the request.
    supplier->ensureCurrent();
    co_return std::move(outcome).value().toDomain();
}
