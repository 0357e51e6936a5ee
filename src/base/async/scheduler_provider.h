#pragma once

#include "base/async/qt_scheduler.h"
#include "base/providers/provider.h"

#include <memory>

namespace async {

// The scheduler every provider takes its time from: the Qt scheduler in the application, a
// VirtualScheduler held by the test (overrideScheduler) in tests.
inline const providers::Provider<std::shared_ptr<Scheduler>> schedulerProvider{
    [](providers::Ref &) -> std::shared_ptr<Scheduler> { return std::make_shared<QtScheduler>(); },
    {.name = "scheduler"}};

inline providers::ProviderOverride overrideScheduler(Scheduler &scheduler)
{
    return schedulerProvider.overrideWith([&scheduler](providers::Ref &) {
        // Not owned: the test keeps the scheduler alive for the container's lifetime.
        return std::shared_ptr<Scheduler>(&scheduler, [](Scheduler *) {});
    });
}

} // namespace async
