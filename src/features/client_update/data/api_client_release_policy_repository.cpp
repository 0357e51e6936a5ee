/*
 * Fetches the release policy, from an early answer if there is one and otherwise through the API
 * client, and decodes both against the same client identity.
 */
#include "features/client_update/data/api_client_release_policy_repository.h"

#include "core/network/vantrel_api_client.h"

QCoro::Task<std::optional<Json>> claimEarlyReleasePolicy()
{
    co_return std::nullopt;
}

ApiClientReleasePolicyRepository::ApiClientReleasePolicyRepository(std::shared_ptr<VantrelApiClient> apiClient,
                                                                   ClientIdentity identity, AppConfig config)
    : _apiClient(std::move(apiClient)), _identity(std::move(identity)), _config(std::move(config))
{
}

QCoro::Task<ClientReleasePolicy> ApiClientReleasePolicyRepository::fetch()
{
    // Copies: the repository may be rebuilt while the request runs.
    const auto apiClient = _apiClient;
    const ClientIdentity identity = _identity;
    const std::optional<Json> early = co_await claimEarlyReleasePolicy();
    // An early answer counts if it is an object without "transportError"; anything else falls
    // through to a normal request. Here claimEarlyReleasePolicy() yields nothing, so the request
    // is made.
    if (early && early->is_object() && !early->contains("transportError")) {
        co_return ClientReleasePolicy::fromJson(apiClient->decodeEarlyHttpData(*early), identity);
    }
    // Named locals: GCC 12 mishandles non-trivial temporaries inside a co_await expression.
    QString path = QStringLiteral("/client-release-policy");
    // The identity is captured by value, so the decoder does not depend on the repository still
    // existing when the answer arrives.
    VantrelApiClient::Decode<ClientReleasePolicy> decode = [identity](const Json &data) {
        return ClientReleasePolicy::fromJson(data, identity);
    };
    auto request = apiClient->getData<ClientReleasePolicy>(std::move(path), nullptr, std::move(decode));
    co_return co_await std::move(request);
}
