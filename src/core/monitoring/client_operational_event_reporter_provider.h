/*
 * Builds the shared event reporter from the API client, the app config and a token callback that
 * looks up the session's token again at each report, so no token is stored in the reporter.
 */
#pragma once

#include "core/config/app_config_provider.h"
#include "core/monitoring/client_operational_event_reporter.h"
#include "core/network/api_client_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"

#include <memory>

// Reads, at each report, the access token of the session bound to the runtime.
[[nodiscard]] QCoro::Task<std::optional<QString>> readMonitoringAccessToken(std::weak_ptr<SessionRuntime> runtime);

inline const providers::Provider<std::shared_ptr<ClientOperationalEventReporter>> clientOperationalEventReporterProvider{
    [](providers::Ref &ref) {
        // Held weakly so that the callback kept by the reporter does not keep the session runtime
        // alive.
        const std::weak_ptr<SessionRuntime> runtime = ref.watch(sessionRuntimeProvider.handle());
        return std::make_shared<ClientOperationalEventReporter>(
            ref.watch(apiClientProvider.handle()), ref.watch(appConfigProvider.handle()),
            [runtime] { return readMonitoringAccessToken(runtime); });
    },
    {.name = "clientOperationalEventReporter"}};
