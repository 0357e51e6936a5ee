/*
 * Loads the media engine when its provider is built and registers the engine's shutdown with the
 * runtime shutdown coordinator.
 */
#include "app/wiring/media_engine_wiring.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/media_engine_loader.h"
#include "platform/webrtc/media_engine_provider.h"

providers::ProviderOverride mediaEngineWiring()
{
    return mediaEngineProvider.overrideWith([](providers::Ref &ref) {
        const auto engine = webrtc::loadMediaEngine(ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
        const auto coordinator = ref.read(clientRuntimeShutdownCoordinatorProvider.handle());
        // The weak pointer keeps this registration from holding the engine alive; once locked,
        // `alive` holds it until the awaited shutdown ends. An engine already gone is skipped.
        ref.own(coordinator->registerCallback([weak = std::weak_ptr<webrtc::MediaEngine>(engine)]() -> QCoro::Task<void> {
            if (const auto alive = weak.lock()) {
                co_await alive->shutdown();
            }
        }));
        return engine;
    });
}
