#pragma once

// The strict decoders of the AI usage answers. Each requires an object whose "schemaVersion" is 1
// ("Unsupported Ops AI schema version.") and fails with a FormatError naming the first broken
// field ("Missing field: email", "Expected nonnegative integer: calls", ...). The data source
// turns every such failure into one INVALID_API_DATA failure.

#include "features/ops/domain/models/ops_ai_records.h"
#include "shared/json/json_fwd.h"

[[nodiscard]] OpsAiOverview decodeOpsAiOverview(const Json &payload);
[[nodiscard]] OpsAiPage<OpsAiUser> decodeOpsAiUsers(const Json &payload);
[[nodiscard]] OpsAiUserDetail decodeOpsAiUserDetail(const Json &payload);
[[nodiscard]] OpsAiPage<OpsAiCall> decodeOpsAiCalls(const Json &payload);
[[nodiscard]] OpsAiWriteReceipt decodeOpsAiWriteReceipt(const Json &payload);

// {"wholeStarterLimit", "wholeMonthlyLimit", "localDailyLimit"}, a none limit as null.
[[nodiscard]] Json opsAiQuotaLimitsJson(const OpsAiQuotaLimits &limits);
