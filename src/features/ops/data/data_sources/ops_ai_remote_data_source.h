#pragma once

// The /ops/ai/... endpoints of the AI usage tab over the API client. Query entries that are
// none or empty are left out; the user id travels as one percent-encoded path segment. Every
// FormatError of a decoder becomes ApiFailure invalidResponse INVALID_API_DATA "AI 运营数据格式不正确。";
// no idempotency key is sent: the body's operation id makes a re-sent write safe.

#include "features/ops/domain/models/ops_ai_records.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;
class VantrelApiClient;

class OpsAiRemoteDataSource final {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    using Text = std::optional<QString>;

    static constexpr int pageLimit = 25;

    explicit OpsAiRemoteDataSource(std::shared_ptr<VantrelApiClient> client);

    QCoro::Task<OpsAiOverview> overview(Supplier supplier, Text from, Text to);
    QCoro::Task<OpsAiPage<OpsAiUser>> users(Supplier supplier, Text from, QString query, Text to, Text cursor);
    QCoro::Task<OpsAiUserDetail> user(Supplier supplier, QString userId, Text islandId, Text from, Text to);
    QCoro::Task<OpsAiPage<OpsAiCall>> calls(Supplier supplier, QString userId, Text from, Text islandId, Text mode,
                                            Text outcome, Text to, Text cursor);
    QCoro::Task<OpsAiWriteReceipt> grant(Supplier supplier, QString userId, qint64 amount, qint64 expectedRevision,
                                         Text islandId, QString kind, QString operationId, QString reason);
    QCoro::Task<OpsAiWriteReceipt> setQuota(Supplier supplier, QString userId, qint64 expectedRevision,
                                            OpsAiQuotaLimits limits, QString operationId, QString reason);

private:
    std::shared_ptr<VantrelApiClient> _client;
};
