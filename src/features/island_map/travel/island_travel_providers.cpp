/*
 * Ties one travel controller to the provider container. The scheduler and platform name are read
 * when the controller is created, the reporter only when a travel is reported, and the
 * controller's changed signal is what notifies the provider's dependents.
 */
#include "features/island_map/travel/island_travel_providers.h"

#include "base/async/scheduler_provider.h"
#include "core/config/app_config_provider.h"
#include "core/monitoring/client_operational_event_reporter_provider.h"

const providers::Provider<std::shared_ptr<IslandTravelController>> islandTravelControllerProvider =
    providers::Provider<std::shared_ptr<IslandTravelController>>::notifying(
        [](providers::Ref &ref) {
            auto scheduler = ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
            const QString platform = wireName(ref.read<AppConfig>(appConfigProvider).clientIdentity().platform);
            providers::ProviderContainer *container = &ref.container();
            auto report = [container](IslandTravelTelemetry telemetry) -> QCoro::Task<void> {
                // Resolved per report, so creating the controller does not need the reporter. The
                // local pointer keeps it alive until the awaited report ends.
                auto reporter = container->read<std::shared_ptr<ClientOperationalEventReporter>>(
                    clientOperationalEventReporterProvider);
                co_await reporter->reportIslandTravelResult(std::move(telemetry));
            };
            auto controller = std::make_shared<IslandTravelController>(std::move(scheduler), platform, report);
            // A weak pointer keeps this callback from prolonging the controller's life.
            ref.onDispose([weak = std::weak_ptr(controller)] {
                if (auto held = weak.lock()) {
                    held->dispose();
                }
            });
            return controller;
        },
        &IslandTravelController::changed, {.name = "islandTravelController"});
