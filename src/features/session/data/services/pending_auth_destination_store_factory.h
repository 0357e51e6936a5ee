#pragma once

#include "features/session/domain/services/pending_auth_destination_store.h"

#include <memory>

// The persistence of this platform: a slot in memory.
[[nodiscard]] std::shared_ptr<PendingAuthDestinationPersistence> createPlatformPendingAuthDestinationPersistence();

// A store over the platform persistence with the 1800 s time-to-live and the scheduler's wall
// clock (pendingAuthDestinationStoreProvider applies the startup capture to it).
[[nodiscard]] std::shared_ptr<PendingAuthDestinationStore> createPendingAuthDestinationStore(const async::Scheduler &clock);
