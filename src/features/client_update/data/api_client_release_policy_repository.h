#pragma once

#include "core/config/app_config.h"
#include "core/config/client_identity.h"
#include "features/client_update/domain/client_release_policy_repository.h"
#include "shared/json/json.h"

#include <memory>
#include <optional>

class VantrelApiClient;

// An answer to "GET /client-release-policy" that arrived before the client started, as the API
// client's early-response map. Nothing is ever fetched early on this platform.
[[nodiscard]] QCoro::Task<std::optional<Json>> claimEarlyReleasePolicy();

// Reads the policy with `GET /client-release-policy` without a bearer token: the request carries
// the client identity headers only, and a 401 starts no auth recovery.
class ApiClientReleasePolicyRepository final : public ClientReleasePolicyRepository {
public:
    ApiClientReleasePolicyRepository(std::shared_ptr<VantrelApiClient> apiClient, ClientIdentity identity,
                                     AppConfig config);

    [[nodiscard]] QCoro::Task<ClientReleasePolicy> fetch() override;

private:
    std::shared_ptr<VantrelApiClient> _apiClient;
    ClientIdentity _identity;
    AppConfig _config;
};
