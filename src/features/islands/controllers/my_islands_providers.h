#pragma once

#include "base/providers/provider.h"
#include "features/islands/controllers/island_name_controller.h"
#include "features/islands/controllers/island_switcher_controller.h"
#include "features/islands/controllers/my_islands_controller.h"

#include <chrono>
#include <memory>

// How long the island list stays alive after its last watcher; one that comes back within it
// reads again only when the last read is stale.
inline constexpr std::chrono::seconds myIslandsLinger{600};

// The clock of the island list's staleness: the application scheduler's monotonic time.
extern const providers::Provider<MyIslandsController::Clock> myIslandsNowProvider;

// The signed-in user's islands. A new signed-in user gets a new controller, which reads at once;
// watchers that mount it call refreshIfStale().
extern const providers::Provider<std::shared_ptr<MyIslandsController>> myIslandsControllerProvider;

// Renames an island; its new name shows in the island list and, for the default island, in the
// session's user. Per island while something watches it; rebuilt for a new signed-in user.
extern const providers::ProviderFamily<std::shared_ptr<IslandNameController>, QString> islandNameControllerProvider;

// Makes another island the default island; rebuilt for a new signed-in user.
extern const providers::Provider<std::shared_ptr<IslandSwitcherController>> islandSwitcherControllerProvider;
