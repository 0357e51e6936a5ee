#pragma once

// OpsAiOperation: one quota write, fixed for its life. A re-send carries the same operation id,
// expected revision, reason and content, which is what lets the service apply it only once.

#include "features/ops/domain/models/ops_ai_records.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class OpsAiRepository;

struct OpsAiOperation {
    std::optional<OpsAiQuotaLimits> limits; // a limits change; none for a grant
    QString userId;
    QString operationId;
    QString reason; // trimmed
    qint64 expectedRevision = 0;
    std::optional<QString> kind;     // grant: "WHOLE_MONTHLY" or "LOCAL_DAILY"
    std::optional<QString> islandId; // grant: the island of a "LOCAL_DAILY" grant
    std::optional<qint64> amount;    // grant: 1 to 1,000,000

    // setQuota with the limits, otherwise grant; the receipt is not used.
    [[nodiscard]] QCoro::Task<void> submit(OpsAiRepository &repository) const;

    friend bool operator==(const OpsAiOperation &, const OpsAiOperation &) = default;
};

// A version-4 UUID from the secure random source, in canonical lower-case form.
[[nodiscard]] QString newOpsAiOperationId();
