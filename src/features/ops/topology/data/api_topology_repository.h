#pragma once

// TopologyRepository over GET /ops/topology with a fresh stored-token supplier; an unreadable
// payload becomes ApiFailure invalidResponse OPS_TOPOLOGY_INVALID_RESPONSE.

#include "features/ops/topology/domain/topology_repository.h"

#include <memory>

class AuthTokenStorage;
class VantrelApiClient;

class ApiTopologyRepository final : public TopologyRepository {
public:
    ApiTopologyRepository(std::shared_ptr<VantrelApiClient> client, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<TopologySnapshot> fetch() override;

private:
    std::shared_ptr<VantrelApiClient> _client;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
