/*
 * Sets out, as pure virtual coroutines, the AI usage reads and writes that an implementation must
 * supply. The reads take optional from and to bounds, and two of them return pages; the two writes
 * return a receipt and carry the revision the caller expects together with an operation id.
 */
#pragma once

// The AI usage tab's way to the service. Every operation fails with an ApiFailure.

#include "features/ops/domain/models/ops_ai_records.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class OpsAiRepository {
public:
    using Text = std::optional<QString>;

    virtual ~OpsAiRepository() = default;

    [[nodiscard]] virtual QCoro::Task<OpsAiOverview> overview(Text from, Text to) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsAiPage<OpsAiUser>> users(Text from, QString query, Text to, Text cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsAiUserDetail> user(QString userId, Text islandId, Text from, Text to) = 0;
    // Six optional texts follow the user id, and a plain QString converts to each of them, so
    // swapped arguments still compile: check calls against this order.
    [[nodiscard]] virtual QCoro::Task<OpsAiPage<OpsAiCall>> calls(QString userId, Text from, Text islandId, Text mode,
                                                                 Text outcome, Text to, Text cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsAiWriteReceipt> grant(QString userId, qint64 amount, qint64 expectedRevision,
                                                               Text islandId, QString kind, QString operationId,
                                                               QString reason) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsAiWriteReceipt> setQuota(QString userId, qint64 expectedRevision,
                                                                  OpsAiQuotaLimits limits, QString operationId,
                                                                  QString reason) = 0;
};
