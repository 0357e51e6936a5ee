/*
 * Builds the shutdown coordinator on the provided scheduler.
 */
#pragma once

#include "base/async/scheduler_provider.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator.h"
#include "base/providers/provider_container.h"

#include <memory>

// The one coordinator of the process.
inline const providers::Provider<std::shared_ptr<ClientRuntimeShutdownCoordinator>> clientRuntimeShutdownCoordinatorProvider{
    [](providers::Ref &ref) {
        // The coordinator keeps a plain reference to the scheduler, so the scheduler must outlive
        // it.
        return std::make_shared<ClientRuntimeShutdownCoordinator>(*ref.watch(async::schedulerProvider.handle()));
    },
    {.name = "clientRuntimeShutdownCoordinator"}};
