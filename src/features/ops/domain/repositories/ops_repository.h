/*
 * Declares the contract between the ops console and whatever fetches its data: coroutines for the
 * reads first, then for moderation and administrator changes. The lists come back as pages and
 * take an optional cursor, except the one of system administrators, which is returned whole.
 * Changes to users, reports and administrators return the record type that the reads list, while
 * voice bubble changes return a result type of their own. Arguments go in by value, so a suspended
 * coroutine keeps its own copy.
 */
#pragma once

// The console's way to the service's operations endpoints. Every operation fails with an
// ApiFailure; nothing is retried here.

#include "features/ops/domain/models/ops_console_records.h"
#include "features/ops/domain/models/ops_scene_pipeline.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class OpsRepository {
public:
    virtual ~OpsRepository() = default;

    [[nodiscard]] virtual QCoro::Task<OpsOverview> getOverview() = 0;
    [[nodiscard]] virtual QCoro::Task<OpsScenePipelineOverview> getScenePipelineOverview() = 0;
    [[nodiscard]] virtual QCoro::Task<OpsHealth> getHealth() = 0;
    [[nodiscard]] virtual QCoro::Task<OpsPage<OpsReport>> listReports(std::optional<QString> cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsPage<OpsUser>> listUsers(std::optional<QString> cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsPage<OpsIsland>> listIslands(std::optional<QString> cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsPage<OpsOperationalEvent>> listMonitoringEvents(
        std::optional<QString> cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsPage<OpsAuditLog>> listAuditLogs(std::optional<QString> cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<QList<OpsSystemAdmin>> listSystemAdmins() = 0;

    [[nodiscard]] virtual QCoro::Task<OpsUser> banUser(QString userId) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsUser> unbanUser(QString userId) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsReport> updateReportStatus(QString reportId, QString status) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsVoiceBubbleModerationResult> archiveVoiceBubble(
        QString voiceBubbleId, std::optional<QString> reason) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsVoiceBubbleModerationResult> restoreVoiceBubble(
        QString voiceBubbleId, std::optional<QString> reason) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsSystemAdmin> createSystemAdmin(QString userId, QString role,
                                                                        QString reason) = 0;
    // Role and status are separately optional, so one can be passed without the other. They share
    // a type and stand side by side, so swapping them compiles; the reason is a must.
    [[nodiscard]] virtual QCoro::Task<OpsSystemAdmin> updateSystemAdmin(QString systemAdminId,
                                                                        std::optional<QString> role,
                                                                        std::optional<QString> status,
                                                                        QString reason) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsSystemAdmin> revokeSystemAdmin(QString systemAdminId, QString reason) = 0;
};
