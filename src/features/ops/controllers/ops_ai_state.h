#pragma once

// The state of the AI usage tab: the service overview, the user search, the selected user's
// quota detail and calls with their filters, the time window, a failure per read area and the one
// quota write that is being sent or whose outcome is not known yet.

#include "core/network/api_failure.h"
#include "features/ops/domain/models/ops_ai_records.h"
#include "features/ops/controllers/ops_ai_operation.h"

#include <QList>
#include <QString>

#include <optional>

struct OpsAiState {
    bool isLoading = false;          // a full load or a search runs
    bool isLoadingSelection = false; // the selected user's detail (then its calls) loads
    bool isLoadingMoreUsers = false;
    bool isLoadingMoreCalls = false;
    bool isWriting = false; // a quota write is being sent
    std::optional<OpsAiOverview> overview;
    QList<OpsAiUser> users;
    std::optional<QString> usersCursor;
    std::optional<OpsAiUserDetail> detail;
    QList<OpsAiCall> calls;
    std::optional<QString> callsCursor;
    std::optional<QString> selectedUserId;
    std::optional<QString> islandId; // filter of the detail and the calls
    std::optional<QString> mode;     // "WHOLE_ISLAND", "LOCAL" or none
    std::optional<QString> outcome;  // "SUCCEEDED", "FAILED", "UNKNOWN" or none
    QString query;                   // trimmed
    std::optional<int> windowDays;   // 7, 30 or none (everything recorded)
    std::optional<QString> from;     // ISO-8601 UTC, none without a window
    std::optional<QString> to;
    std::optional<ApiFailure> overviewFailure;
    std::optional<ApiFailure> usersFailure;
    std::optional<ApiFailure> detailFailure;
    std::optional<ApiFailure> callsFailure;
    std::optional<ApiFailure> writeFailure;
    std::optional<QString> notice;
    std::optional<OpsAiOperation> pendingWrite;
};

// Whether the outcome of a failed write is unknown (offline, server, unreadable answer, HTTP 408):
// the write then stays pending for a re-send or a check.
[[nodiscard]] bool isUncertainOpsAiWriteFailure(const ApiFailure &failure);
