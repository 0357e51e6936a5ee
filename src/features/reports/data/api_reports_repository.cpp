#include "features/reports/data/api_reports_repository.h"

#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/require_stored_access_token.h"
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
    const auto remote = _remote;
    const auto tokens = _tokens;
    const auto supplier = ApiAccessTokenSupplier::create([tokens] { return requireStoredAccessToken(tokens); });
    auto outcome = co_await async::attempt(remote->createReport(supplier, category, islandId, reason, targetId, targetType));
    // A change of the signed-in principal meanwhile replaces the outcome with its own failure.
    supplier->ensureCurrent();
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    co_return std::move(outcome).value().toDomain();
}
