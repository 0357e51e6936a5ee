#pragma once

#include "base/async/scheduler_provider.h"
#include "core/config/app_config_provider.h"
#include "core/network/closed_with_container.h"
#include "core/network/vantrel_api_client.h"
#include "core/network/web_session_csrf_store.h"
#include "base/providers/provider_container.h"

#include <memory>

// The CSRF holder of the container, shared by the API transport and the session repository.
inline const providers::Provider<std::shared_ptr<WebSessionCsrfStore>> webSessionCsrfStoreProvider{
    [](providers::Ref &) { return std::make_shared<WebSessionCsrfStore>(); }, {.name = "webSessionCsrfStore"}};

// The one API client of the container, never disposed while the container lives; requests still
// in flight when the container goes end there.
inline const providers::Provider<std::shared_ptr<VantrelApiClient>> apiClientProvider{
    [](providers::Ref &ref) {
        return closedWithContainer(
            ref, std::make_shared<VantrelApiClient>(ref.watch<AppConfig>(appConfigProvider),
                                                    ref.watch<std::shared_ptr<async::Scheduler>>(async::schedulerProvider),
                                                    ref.watch<std::shared_ptr<WebSessionCsrfStore>>(webSessionCsrfStoreProvider)));
    },
    {.name = "apiClient"}};
