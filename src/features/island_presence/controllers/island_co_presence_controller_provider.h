#pragma once

#include "base/providers/provider.h"
#include "features/island_presence/controllers/island_co_presence_controller.h"

#include <QString>

#include <memory>

namespace providers {
class Ref;
}

[[nodiscard]] std::shared_ptr<IslandCoPresenceController> createIslandCoPresenceController(providers::Ref &ref,
                                                                                           const QString &islandId);

// One live session per island while something watches it; it follows the session identity (a
// new user restarts it, sign-out stops it) and stops at client shutdown.
inline const auto islandCoPresenceControllerProvider =
    providers::ProviderFamily<std::shared_ptr<IslandCoPresenceController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) { return createIslandCoPresenceController(ref, islandId); },
        &IslandCoPresenceController::changed, {.name = "islandCoPresenceController", .autoDispose = true});
