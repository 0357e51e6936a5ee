#pragma once

// The ready home's workspace store, clock and signed-in user, read from the container.

#include "features/island_home/presentation/island_home_ready.h"

#include <memory>

namespace providers {
class ProviderContainer;
}
class SessionController;

// The preferences are read again at each write, so a replaced store takes the later writes.
[[nodiscard]] IslandHomeReady::Workspace islandHomeWorkspaceOf(providers::ProviderContainer &container,
                                                               std::shared_ptr<SessionController> session,
                                                               const QString &islandId);
