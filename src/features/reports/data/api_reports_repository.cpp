/*
 * Creates a report by passing the call to the remote data source with a token supplier over the
 * stored tokens, and converts the reply to the domain type. The request runs inside
 * whilePrincipalCurrent, which is given the same supplier.
 */
#include "features/reports/data/api_reports_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/reports/data/http_reports_remote_data_source.h"

ApiReportsRepository::ApiReportsRepository(std::shared_ptr<ReportsRemoteDataSource> remote,
                                           std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<ReportSubmission> ApiReportsRepository::createReport(ReportCategory category, QString islandId,
                                                                 QString reason, ReportTargetType targetType,
                                                                 std::optional<QString> targetId)
{
    // Held in the coroutine frame, so the data source outlives the suspension even if this
    // repository is destroyed.
    const auto remote = _remote;
    const auto supplier = storedTokenSupplier(_tokens);
    // The remote takes targetId before targetType, the reverse of this method's own order.
    const auto dto = co_await whilePrincipalCurrent(
        supplier, remote->createReport(supplier, category, islandId, reason, targetId, targetType));
    co_return dto.toDomain();
}
