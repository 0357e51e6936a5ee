/*
 * Implements the token read and the creation of the health controller, whose reports travel
 * through sendHealthReport to the event reporter. Both paths hold their target weakly: a vanished
 * runtime yields no token, and a vanished reporter drops the report silently.
 */
#include "core/monitoring/client_operational_event_reporter_provider.h"
#include "core/monitoring/island_runtime_health_controller_provider.h"

QCoro::Task<std::optional<QString>> readMonitoringAccessToken(std::weak_ptr<SessionRuntime> runtime)
{
    // The locked pointer lives in the coroutine frame and keeps the runtime alive until the read
    // has finished.
    const std::shared_ptr<SessionRuntime> current = runtime.lock();
    if (!current) {
        co_return std::nullopt;
    }
    co_return co_await current->readAccessToken();
}

namespace {

QCoro::Task<void> sendHealthReport(std::weak_ptr<ClientOperationalEventReporter> reporter,
                                   IslandRuntimeHealthReport report)
{
    if (const auto current = reporter.lock()) {
        co_await current->reportIslandRuntimeHealth(std::move(report));
    }
}

} // namespace

std::shared_ptr<IslandRuntimeHealthController> createIslandRuntimeHealthController(providers::Ref &ref)
{
    const std::weak_ptr<ClientOperationalEventReporter> reporter =
        ref.watch(clientOperationalEventReporterProvider.handle());
    auto scheduler = ref.watch(async::schedulerProvider.handle());
    auto frameTimings = ref.watch(frameTimingSourceProvider.handle());
    auto controller = std::make_shared<IslandRuntimeHealthController>(
        wireName(ref.watch(appConfigProvider.handle()).clientIdentity().platform),
        [reporter](IslandRuntimeHealthReport report) -> QCoro::Task<void> {
            return sendHealthReport(reporter, std::move(report));
        },
        *scheduler, frameTimings.get());
    // The controller keeps the scheduler by reference and gets the frame source as a raw pointer,
    // so this capture holds both until dispose has removed the frame callback.
    ref.onDispose([controller, scheduler, frameTimings] { controller->dispose(); });
    return controller;
}
