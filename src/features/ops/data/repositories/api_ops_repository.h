/*
 * Declares the repository whose public operations are thin wrappers over two private templates,
 * one for single records and one for cursor pages. To read a list through, pass the nextCursor of
 * each page to the next call until it is none.
 */
#pragma once

// The console repository over its remote data source: a fresh stored-token supplier per
// operation, the principal checked once the call has ended (AUTH_CONTEXT_CHANGED replaces its
// result or failure), transfer objects mapped to records in order.

#include "features/ops/domain/repositories/ops_repository.h"

#include <memory>

// Forward declarations are enough here because the class only holds shared_ptr to these types.
// Code that calls into the data source needs its full header, as the source file includes.
class AuthTokenStorage;
class OpsRemoteDataSource;

class ApiOpsRepository final : public OpsRepository {
public:
    ApiOpsRepository(std::shared_ptr<OpsRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<OpsOverview> getOverview() override;
    QCoro::Task<OpsScenePipelineOverview> getScenePipelineOverview() override;
    QCoro::Task<OpsHealth> getHealth() override;
    QCoro::Task<OpsPage<OpsReport>> listReports(std::optional<QString> cursor) override;
    QCoro::Task<OpsPage<OpsUser>> listUsers(std::optional<QString> cursor) override;
    QCoro::Task<OpsPage<OpsIsland>> listIslands(std::optional<QString> cursor) override;
    QCoro::Task<OpsPage<OpsOperationalEvent>> listMonitoringEvents(std::optional<QString> cursor) override;
    QCoro::Task<OpsPage<OpsAuditLog>> listAuditLogs(std::optional<QString> cursor) override;
    // Returns the whole list at once, with no cursor to follow.
    QCoro::Task<QList<OpsSystemAdmin>> listSystemAdmins() override;

    QCoro::Task<OpsUser> banUser(QString userId) override;
    QCoro::Task<OpsUser> unbanUser(QString userId) override;
    QCoro::Task<OpsReport> updateReportStatus(QString reportId, QString status) override;
    QCoro::Task<OpsVoiceBubbleModerationResult> archiveVoiceBubble(QString voiceBubbleId,
                                                                   std::optional<QString> reason) override;
    QCoro::Task<OpsVoiceBubbleModerationResult> restoreVoiceBubble(QString voiceBubbleId,
                                                                   std::optional<QString> reason) override;
    QCoro::Task<OpsSystemAdmin> createSystemAdmin(QString userId, QString role, QString reason) override;
    QCoro::Task<OpsSystemAdmin> updateSystemAdmin(QString systemAdminId, std::optional<QString> role,
                                                  std::optional<QString> status, QString reason) override;
    QCoro::Task<OpsSystemAdmin> revokeSystemAdmin(QString systemAdminId, QString reason) override;

private:
    template <typename Dto, typename Call>
    auto one(Call call) -> QCoro::Task<decltype(std::declval<Dto>().toDomain())>;
    template <typename Dto, typename Call>
    auto page(Call call) -> QCoro::Task<OpsPage<decltype(std::declval<Dto>().toDomain())>>;

    // Copied into every call, which keeps the data source alive while that call still holds it. It
    // must not be null, since the calls dereference it.
    std::shared_ptr<OpsRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
