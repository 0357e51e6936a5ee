#pragma once

#include "base/async/scheduler.h"
#include "base/providers/provider.h"

#include <memory>

namespace providers {
class Ref;
}

[[nodiscard]] std::shared_ptr<async::Scheduler> islandSceneClockOf(providers::Ref &ref);

// The clock of the island on screen: the scene steps its frames and plays its motion by it, and
// the idle life walks the user's avatar by it. It is the application's scheduler; a test that
// runs the scene's time on its own gives it a clock of its own, leaving the network's on real time.
inline const providers::Provider<std::shared_ptr<async::Scheduler>> islandSceneClockProvider{
    [](providers::Ref &ref) { return islandSceneClockOf(ref); }, {.name = "islandSceneClock"}};
