/*
 * Sends a quota write through the repository: with limits set it calls setQuota, otherwise grant,
 * where a missing amount becomes 0 and a missing kind an empty text.
 */
#include "features/ops/controllers/ops_ai_operation.h"

#include "features/ops/domain/repositories/ops_ai_repository.h"
#include "shared/crypto/uuid_v4.h"

QCoro::Task<void> OpsAiOperation::submit(OpsAiRepository &repository) const
{
    // The copy lives in the coroutine frame, so the arguments stay valid if the original goes
    // during the request.
    const OpsAiOperation operation = *this;
    if (operation.limits) {
        co_await repository.setQuota(operation.userId, operation.expectedRevision, *operation.limits,
                                     operation.operationId, operation.reason);
    } else {
        co_await repository.grant(operation.userId, operation.amount.value_or(0), operation.expectedRevision,
                                  operation.islandId, operation.kind.value_or(QString()), operation.operationId,
                                  operation.reason);
    }
}

QString newOpsAiOperationId()
{
    return randomUuidV4();
}
