#pragma once

#include "core/config/app_config_provider.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "core/network/api_client_provider.h"
#include "base/providers/provider_container.h"
#include "core/realtime/realtime_service.h"
#include "core/realtime/realtime_session_binding.h"
#include "core/realtime/socket_io_client_provider.h"
#include "core/realtime/socket_io_realtime_transport.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage_provider.h"

#include <memory>

// The realtime socket of the client, on the app-wide socket.io client.
inline const providers::Provider<std::shared_ptr<RealtimeTransport>> realtimeTransportProvider{
    [](providers::Ref &ref) -> std::shared_ptr<RealtimeTransport> {
        return std::make_shared<SocketIoRealtimeTransport>(ref.watch(appConfigProvider.handle()).clientIdentity(),
                                                           ref.watch(socketIoClientProvider.handle()));
    },
    {.name = "realtimeTransport"}};

// The access token of whichever session is bound to the runtime; none once the runtime is gone.
[[nodiscard]] QCoro::Task<std::optional<QString>> readSessionRuntimeAccessToken(std::weak_ptr<SessionRuntime> runtime);

// Builds the service over the session runtime: follows its identity, stops at client shutdown.
[[nodiscard]] std::shared_ptr<RealtimeService> createRealtimeService(providers::Ref &ref);

// The one realtime service of the container, disposed with it.
inline const providers::Provider<std::shared_ptr<RealtimeService>> realtimeServiceProvider =
    providers::Provider<std::shared_ptr<RealtimeService>>::notifying(
        [](providers::Ref &ref) { return createRealtimeService(ref); }, &RealtimeService::changed,
        {.name = "realtimeService"});
