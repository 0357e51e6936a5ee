/*
 * Holds the rules for turning the console on a blocking failure and for replacing the shared
 * state. Disposal drops the notify callback and makes later replacements do nothing, while the
 * last state stays readable.
 */
#include "features/ops/controllers/ops_console_state.h"

OpsConsoleState opsStateForBlockingFailure(OpsConsoleState state, const ApiFailure &failure)
{
    state.status = failure.kind() == ApiFailureKind::forbidden ? OpsConsoleStatus::forbidden : OpsConsoleStatus::error;
    state.failure = failure;
    state.isActionRunning = false;
    state.isLoadingMoreReports = false;
    state.isLoadingMoreUsers = false;
    state.isLoadingMoreIslands = false;
    state.isLoadingMoreMonitoringEvents = false;
    state.isLoadingMoreAuditLogs = false;
    return state;
}

bool isOpsBlockingFailure(const ApiFailure &failure)
{
    return failure.kind() == ApiFailureKind::forbidden || failure.kind() == ApiFailureKind::unauthenticated;
}

void OpsConsoleStore::setState(OpsConsoleState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    // Called after the assignment, so a listener that reads state() sees the new value.
    if (_notify)
        _notify();
}

void OpsConsoleStore::dispose()
{
    _disposed = true;
    _notify = nullptr;
}
