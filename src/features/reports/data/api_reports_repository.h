/*
 * Declares the reports repository that joins a remote data source with the token store, so callers
 * of the domain interface never handle tokens.
 */
#pragma once

#include "features/reports/domain/reports_repository.h"

#include <memory>

class AuthTokenStorage;
class ReportsRemoteDataSource;

class ApiReportsRepository final : public ReportsRepository {
public:
    ApiReportsRepository(std::shared_ptr<ReportsRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<ReportSubmission> createReport(ReportCategory category, QString islandId, QString reason,
                                               ReportTargetType targetType, std::optional<QString> targetId) override;

private:
    /* Shared with the providers that supply them; createReport() copies this one before it
       suspends. */
    std::shared_ptr<ReportsRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
