#pragma once

// AgentRepository over the API client: every request takes a fresh stored-token supplier and no
// idempotency key; the incident list asks for 50 per page. Ending or reconciling a window whose
// id is plain ASCII gets an 18-second receive limit.

#include "features/ops/ops_agent/agent_repository.h"

#include <memory>

class AuthTokenStorage;
class VantrelApiClient;

class ApiAgentRepository final : public AgentRepository {
public:
    ApiAgentRepository(std::shared_ptr<VantrelApiClient> client, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<AgentStatus> status() override;
    QCoro::Task<AgentIncidents> incidents(std::optional<QString> cursor) override;
    QCoro::Task<AgentIncident> incident(QString id) override;
    QCoro::Task<AgentReport> report(QString id) override;
    QCoro::Task<QList<AgentMaintenance>> maintenance() override;
    QCoro::Task<AgentPolicy> policy() override;
    QCoro::Task<void> write(QString path, Json body, bool put) override;

    // Whether the relative write path gets the shorter receive limit.
    [[nodiscard]] static bool hasShortReceiveLimit(const QString &path);

private:
    std::shared_ptr<VantrelApiClient> _client;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
