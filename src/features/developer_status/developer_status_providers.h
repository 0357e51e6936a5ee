/*
 * Chains the API client, the remote source, the repository and the controller, each provider
 * watching the one before it. Asking for the controller therefore creates whatever is still needed
 * below it.
 */
#pragma once

// The developer status objects of the container. The controller starts its one read when it is
// created and lives while the application runs.

#include "base/providers/provider.h"
#include "core/network/api_client_provider.h"
#include "features/developer_status/controllers/developer_status_controller.h"
#include "features/developer_status/data/api_developer_status_repository.h"
#include "features/developer_status/data/http_developer_status_remote_data_source.h"

#include <memory>

// Typed by the abstract class, so the repository's provider does not depend on the HTTP
// implementation.
inline const providers::Provider<std::shared_ptr<DeveloperStatusRemoteDataSource>>
    developerStatusRemoteDataSourceProvider{
        [](providers::Ref &ref) -> std::shared_ptr<DeveloperStatusRemoteDataSource> {
            return std::make_shared<HttpDeveloperStatusRemoteDataSource>(
                ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
        },
        {.name = "developerStatusRemoteDataSource"}};

inline const providers::Provider<std::shared_ptr<DeveloperStatusRepository>> developerStatusRepositoryProvider{
    [](providers::Ref &ref) -> std::shared_ptr<DeveloperStatusRepository> {
        return std::make_shared<ApiDeveloperStatusRepository>(
            ref.watch<std::shared_ptr<DeveloperStatusRemoteDataSource>>(developerStatusRemoteDataSourceProvider));
    },
    {.name = "developerStatusRepository"}};

// Made with notifying() and the controller's changed signal, since the pointer stays the same
// while the state behind it changes.
inline const providers::Provider<std::shared_ptr<DeveloperStatusController>> developerStatusControllerProvider =
    providers::Provider<std::shared_ptr<DeveloperStatusController>>::notifying(
        [](providers::Ref &ref) {
            auto controller = std::make_shared<DeveloperStatusController>(
                ref.watch<std::shared_ptr<DeveloperStatusRepository>>(developerStatusRepositoryProvider));
            // The task is not awaited. A QCoro task starts at once, so the state has been set to
            // loading before the controller is returned, and the result arrives later through
            // changed.
            controller->refresh();
            return controller;
        },
        &DeveloperStatusController::changed, {.name = "developerStatusController"});
