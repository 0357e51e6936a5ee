/*
 * Wires the reports feature as a chain: the API client feeds the remote data source, that and the
 * token store feed the repository, and the repository feeds the controller. Consumers of the first
 * two providers see only the abstract interfaces.
 */
#include "features/reports/reports_providers.h"

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/reports/data/api_reports_repository.h"
#include "features/reports/data/http_reports_remote_data_source.h"

const providers::Provider<std::shared_ptr<ReportsRemoteDataSource>> reportsRemoteDataSourceProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ReportsRemoteDataSource> {
        return std::make_shared<HttpReportsRemoteDataSource>(ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    },
    {.name = "reportsRemoteDataSource"}};

const providers::Provider<std::shared_ptr<ReportsRepository>> reportsRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ReportsRepository> {
        // The token store joins at this level, so the data source below is built without any
        // knowledge of stored tokens.
        return std::make_shared<ApiReportsRepository>(
            ref.watch<std::shared_ptr<ReportsRemoteDataSource>>(reportsRemoteDataSourceProvider),
            ref.watch<std::shared_ptr<AuthTokenStorage>>(authTokenStorageProvider));
    },
    {.name = "reportsRepository"}};

// Passes the controller's changed signal to the provider as its notifier. One controller serves
// both dialogs, which is why their openers reset it.
const providers::Provider<std::shared_ptr<ReportFeedbackController>> reportFeedbackControllerProvider =
    providers::Provider<std::shared_ptr<ReportFeedbackController>>::notifying(
        [](providers::Ref &ref) {
            auto controller = std::make_shared<ReportFeedbackController>(
                ref.watch<std::shared_ptr<ReportsRepository>>(reportsRepositoryProvider));
            // Disposal only silences the controller: a request still running may finish, but it no
            // longer alters the state or emits. The capture keeps the object alive for this call.
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &ReportFeedbackController::changed, {.name = "reportFeedbackController"});
