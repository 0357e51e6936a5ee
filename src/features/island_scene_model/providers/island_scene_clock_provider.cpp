/*
 * Reads the scene clock with watch, so that a replaced application scheduler reaches the
 * dependents too.
 */
#include "features/island_scene_model/providers/island_scene_clock_provider.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"

std::shared_ptr<async::Scheduler> islandSceneClockOf(providers::Ref &ref)
{
    return ref.watch(async::schedulerProvider.handle());
}
