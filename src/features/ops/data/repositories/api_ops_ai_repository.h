#pragma once

// The AI usage repository: every operation runs the data source's operation of the same name
// with a fresh stored-token supplier and checks the principal once it has ended.

#include "features/ops/domain/repositories/ops_ai_repository.h"

#include <memory>

class AuthTokenStorage;
class OpsAiRemoteDataSource;

class ApiOpsAiRepository final : public OpsAiRepository {
public:
    ApiOpsAiRepository(std::shared_ptr<OpsAiRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<OpsAiOverview> overview(Text from, Text to) override;
    QCoro::Task<OpsAiPage<OpsAiUser>> users(Text from, QString query, Text to, Text cursor) override;
    QCoro::Task<OpsAiUserDetail> user(QString userId, Text islandId, Text from, Text to) override;
    QCoro::Task<OpsAiPage<OpsAiCall>> calls(QString userId, Text from, Text islandId, Text mode, Text outcome, Text to,
                                            Text cursor) override;
    QCoro::Task<OpsAiWriteReceipt> grant(QString userId, qint64 amount, qint64 expectedRevision, Text islandId,
                                         QString kind, QString operationId, QString reason) override;
    QCoro::Task<OpsAiWriteReceipt> setQuota(QString userId, qint64 expectedRevision, OpsAiQuotaLimits limits,
                                            QString operationId, QString reason) override;

private:
    std::shared_ptr<OpsAiRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
