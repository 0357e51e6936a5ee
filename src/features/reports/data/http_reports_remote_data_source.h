#pragma once

#include "features/reports/domain/reports_repository.h"
#include "shared/json/json_fwd.h"

#include <memory>

class ApiAccessTokenSupplier;
class VantrelApiClient;

// The reply as read from JSON, kept apart from ReportSubmission so that the domain type knows
// nothing of the wire format.
struct ReportSubmissionDto final {
    QString id;
    QString status;

    // The envelope's data: {"report": {"id", "status"}}.
    static ReportSubmissionDto fromJson(const Json &json);
    [[nodiscard]] ReportSubmission toDomain() const { return {id, status}; }
};

class ReportsRemoteDataSource {
public:
    virtual ~ReportsRemoteDataSource() = default;
    // The supplier is an argument and not a member, so a source isn't tied to one principal.
    // Strings are taken by value because the coroutine may outlive the caller's arguments.
    virtual QCoro::Task<ReportSubmissionDto> createReport(std::shared_ptr<ApiAccessTokenSupplier> supplier,
                                                          ReportCategory category, QString islandId, QString reason,
                                                          std::optional<QString> targetId, ReportTargetType targetType) = 0;
};

// POST /reports; a decoding problem becomes INVALID_API_DATA with the reader's message.
class HttpReportsRemoteDataSource final : public ReportsRemoteDataSource {
public:
    explicit HttpReportsRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    QCoro::Task<ReportSubmissionDto> createReport(std::shared_ptr<ApiAccessTokenSupplier> supplier,
                                                  ReportCategory category, QString islandId, QString reason,
                                                  std::optional<QString> targetId, ReportTargetType targetType) override;

    // islandId, targetType, category, reason, and targetId only when present and non-empty.
    [[nodiscard]] static Json reportBody(ReportCategory category, const QString &islandId, const QString &reason,
                                         const std::optional<QString> &targetId, ReportTargetType targetType);

private:
    // Shared ownership lets a running request hold its own reference to the client.
    std::shared_ptr<VantrelApiClient> _api;
};
