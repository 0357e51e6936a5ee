/*
 * Builds the realtime service and ties it to the session: tokens come from the session runtime,
 * identity changes go to a binding, and the shutdown coordinator can call stop(). The token reader
 * and the change handler hold the runtime weakly, so neither keeps it alive.
 */
#include "core/realtime/realtime_service_provider.h"

QCoro::Task<std::optional<QString>> readSessionRuntimeAccessToken(std::weak_ptr<SessionRuntime> runtime)
{
    // The strong reference keeps the runtime alive during the read. If it is already gone, the
    // empty result makes start() end as unauthenticated.
    const std::shared_ptr<SessionRuntime> current = runtime.lock();
    if (!current) {
        co_return std::nullopt;
    }
    co_return co_await current->readAccessToken();
}

std::shared_ptr<RealtimeService> createRealtimeService(providers::Ref &ref)
{
    const AppConfig &config = ref.watch(appConfigProvider.handle());
    auto apiClient = ref.watch(apiClientProvider.handle());
    // Rebuilt when the token store is replaced (a new store means another persisted session).
    ref.watch(authTokenStorageProvider.handle());
    const std::shared_ptr<SessionRuntime> runtime = ref.watch(sessionRuntimeProvider.handle());
    auto transport = ref.watch(realtimeTransportProvider.handle());
    auto coordinator = ref.watch(clientRuntimeShutdownCoordinatorProvider.handle());

    const std::weak_ptr<SessionRuntime> weakRuntime = runtime;
    auto service = std::make_shared<RealtimeService>(
        apiClient, config, [weakRuntime] { return readSessionRuntimeAccessToken(weakRuntime); }, transport);

    // Only real identity changes reach the binding; the runtime also notifies for other reasons.
    auto binding = std::make_shared<RealtimeSessionBinding>(*service, runtime->identity().userId);
    auto lastIdentity = std::make_shared<SessionIdentity>(runtime->identity());
    // The service is the context object, so Qt drops this handler, and the binding it owns, when
    // the service is destroyed.
    QObject::connect(runtime.get(), &SessionRuntime::changed, service.get(), [binding, lastIdentity, weakRuntime] {
        const auto current = weakRuntime.lock();
        if (!current || current->identity() == *lastIdentity) {
            return;
        }
        *lastIdentity = current->identity();
        // The stored identity is already updated here, so a nested change signal with the same
        // identity is ignored.
        binding->handle(lastIdentity->userId, lastIdentity->lifecycle == SessionIdentityLifecycle::signedOut);
    });

    auto teardown = std::make_shared<async::Subscription>(
        coordinator->registerCallback(std::weak_ptr<RealtimeService>(service), &RealtimeService::stop));
    // The captured pointer keeps the service alive until disposal, where the shutdown callback is
    // cancelled first.
    ref.onDispose([teardown, service] {
        teardown->cancel();
        service->dispose();
    });
    return service;
}
