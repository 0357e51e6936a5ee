#pragma once

// OpsConsoleState: the nine console sections side by side, each with its data, its own failure
// and (for the paged lists) its next-page cursor and loading-more flag, plus the console-wide
// status, the blocking failure and the outcome of the operator's last action. A value: every
// change builds a new state.

#include "core/network/api_failure.h"
#include "features/ops/domain/models/ops_console_records.h"
#include "features/ops/domain/models/ops_scene_pipeline.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

enum class OpsConsoleStatus {
    idle,      // nothing loaded yet
    loading,   // a full load runs
    ready,     // the last full load met no blocking failure
    forbidden, // a blocking failure of kind forbidden
    error,     // a blocking failure of kind unauthenticated
};

struct OpsConsoleState {
    OpsConsoleStatus status = OpsConsoleStatus::idle;
    std::optional<OpsOverview> overview;
    std::optional<OpsScenePipelineOverview> scenePipeline;
    std::optional<OpsHealth> health;
    QList<OpsReport> reports;
    QList<OpsUser> users;
    QList<OpsSystemAdmin> systemAdmins;
    QList<OpsIsland> islands;
    QList<OpsOperationalEvent> monitoringEvents;
    QList<OpsAuditLog> auditLogs;
    std::optional<QString> reportsNextCursor;
    std::optional<QString> usersNextCursor;
    std::optional<QString> islandsNextCursor;
    std::optional<QString> monitoringEventsNextCursor;
    std::optional<QString> auditLogsNextCursor;
    std::optional<ApiFailure> overviewFailure;
    std::optional<ApiFailure> scenePipelineFailure;
    std::optional<ApiFailure> healthFailure;
    std::optional<ApiFailure> reportsFailure;
    std::optional<ApiFailure> usersFailure;
    std::optional<ApiFailure> systemAdminsFailure;
    std::optional<ApiFailure> islandsFailure;
    std::optional<ApiFailure> monitoringEventsFailure;
    std::optional<ApiFailure> auditLogsFailure;
    std::optional<ApiFailure> failure;       // the blocking failure behind forbidden or error
    std::optional<ApiFailure> actionFailure; // of the last operator action or its validation
    std::optional<QString> actionMessage;    // of the last successful operator action
    bool isActionRunning = false;
    bool isLoadingMoreReports = false;
    bool isLoadingMoreUsers = false;
    bool isLoadingMoreIslands = false;
    bool isLoadingMoreMonitoringEvents = false;
    bool isLoadingMoreAuditLogs = false;
};

// Forbidden for a failure of kind forbidden, error otherwise; the failure kept as the blocking
// one; no action running and nothing loading more. Data, cursors and section failures stay.
[[nodiscard]] OpsConsoleState opsStateForBlockingFailure(OpsConsoleState state, const ApiFailure &failure);

// Whether a failure of a blocking section turns the whole console (forbidden or unauthenticated).
[[nodiscard]] bool isOpsBlockingFailure(const ApiFailure &failure);

// The state the console's coordinators share: they read it and replace it, and every
// replacement notifies until the console is disposed. Held by a shared pointer, so that work
// still in flight after the controller went finds it and changes nothing.
class OpsConsoleStore final {
public:
    explicit OpsConsoleStore(std::function<void()> notify) : _notify(std::move(notify)) {}

    [[nodiscard]] const OpsConsoleState &state() const { return _state; }
    // Stores the state and notifies; does nothing once disposed.
    void setState(OpsConsoleState state);
    void dispose();
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    // Raised by every full load: a next page read before the latest full load began, and the
    // results of a full load that a newer one overtook, are dropped.
    [[nodiscard]] quint64 loadGeneration() const { return _loadGeneration; }
    quint64 beginLoad() { return ++_loadGeneration; }

private:
    OpsConsoleState _state;
    std::function<void()> _notify;
    bool _disposed = false;
    quint64 _loadGeneration = 0;
};
