/*
 * Abstract source of the operations data, letting callers work without knowing how it is fetched;
 * HttpOpsRemoteDataSource implements it over HTTP. Each operation is asynchronous and returns a
 * QCoro task, whose await yields the decoded object or rethrows the failure. Mutations return the
 * affected record as it stands in the answer, so a caller can update its copy without a second
 * read.
 */
#pragma once

// The console's operations endpoints, in transfer objects. Each operation takes the access-token
// supplier of its repository operation first.

#include "features/ops/data/dto/ops_console_dto.h"
#include "features/ops/data/dto/ops_scene_pipeline_dto.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;

// One slice of a longer list. A set nextCursor is meant to go back as the cursor of the same list
// operation to fetch the following slice; none means there is no further cursor to follow.
template <typename Dto>
struct OpsPageDto {
    QList<Dto> items;
    std::optional<QString> nextCursor;
};

class OpsRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    using Cursor = std::optional<QString>;

    // Virtual because implementations are handled through this base, so deletion has to reach the
    // derived destructor.
    virtual ~OpsRemoteDataSource() = default;

    [[nodiscard]] virtual QCoro::Task<OpsOverviewDto> getOverview(Supplier supplier) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsScenePipelineOverviewDto> getScenePipelineOverview(Supplier supplier) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsHealthDto> getHealth(Supplier supplier) = 0;
    // Pass none for the first page; the HTTP implementation treats an empty cursor the same way.
    [[nodiscard]] virtual QCoro::Task<OpsPageDto<OpsReportDto>> listReports(Supplier supplier, Cursor cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsPageDto<OpsUserDto>> listUsers(Supplier supplier, Cursor cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsPageDto<OpsIslandDto>> listIslands(Supplier supplier, Cursor cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsPageDto<OpsOperationalEventDto>> listMonitoringEvents(Supplier supplier,
                                                                                              Cursor cursor) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsPageDto<OpsAuditLogDto>> listAuditLogs(Supplier supplier, Cursor cursor) = 0;
    // Returns the full list without paging, hence no cursor.
    [[nodiscard]] virtual QCoro::Task<QList<OpsSystemAdminDto>> listSystemAdmins(Supplier supplier) = 0;

    [[nodiscard]] virtual QCoro::Task<OpsUserDto> banUser(Supplier supplier, QString userId) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsUserDto> unbanUser(Supplier supplier, QString userId) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsReportDto> updateReportStatus(Supplier supplier, QString reportId,
                                                                       QString status) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsVoiceBubbleModerationResultDto> archiveVoiceBubble(
        Supplier supplier, QString voiceBubbleId, std::optional<QString> reason) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsVoiceBubbleModerationResultDto> restoreVoiceBubble(
        Supplier supplier, QString voiceBubbleId, std::optional<QString> reason) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsSystemAdminDto> createSystemAdmin(Supplier supplier, QString userId,
                                                                           QString role, QString reason) = 0;
    // Role and status are optional so that one can change without the other. The order differs
    // from the coordinator's update, which takes the reason before them.
    [[nodiscard]] virtual QCoro::Task<OpsSystemAdminDto> updateSystemAdmin(Supplier supplier, QString systemAdminId,
                                                                           std::optional<QString> role,
                                                                           std::optional<QString> status,
                                                                           QString reason) = 0;
    [[nodiscard]] virtual QCoro::Task<OpsSystemAdminDto> revokeSystemAdmin(Supplier supplier, QString systemAdminId,
                                                                           QString reason) = 0;
};
