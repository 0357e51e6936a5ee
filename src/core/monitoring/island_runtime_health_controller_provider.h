#pragma once

#include "base/async/scheduler_provider.h"
#include "core/config/app_config_provider.h"
#include "core/monitoring/client_operational_event_reporter_provider.h"
#include "core/monitoring/frame_timing_source.h"
#include "core/monitoring/island_runtime_health_controller.h"
#include "base/providers/provider_container.h"

#include <memory>

// Where the UI layer hands in the toolkit's frame timings; none until it does.
inline const providers::Provider<std::shared_ptr<FrameTimingSource>> frameTimingSourceProvider{
    [](providers::Ref &) { return std::shared_ptr<FrameTimingSource>(); }, {.name = "frameTimingSource"}};

[[nodiscard]] std::shared_ptr<IslandRuntimeHealthController> createIslandRuntimeHealthController(providers::Ref &ref);

// The scene's health controller, disposed with the shared object; a rebuilt one starts healthy.
inline const providers::Provider<std::shared_ptr<IslandRuntimeHealthController>> islandRuntimeHealthControllerProvider =
    providers::Provider<std::shared_ptr<IslandRuntimeHealthController>>::notifying(
        [](providers::Ref &ref) { return createIslandRuntimeHealthController(ref); },
        &IslandRuntimeHealthController::changed, {.name = "islandRuntimeHealthController"});
