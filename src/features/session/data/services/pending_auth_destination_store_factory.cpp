/*
 * Puts the pending destination store together for this platform. Each call creates a new
 * persistence object for a new store, so callers that should see the same destination must share
 * one store.
 */
#include "features/session/data/services/pending_auth_destination_store_factory.h"

#include "features/session/data/services/in_memory_pending_auth_destination_persistence.h"

std::shared_ptr<PendingAuthDestinationPersistence> createPlatformPendingAuthDestinationPersistence()
{
    return std::make_shared<InMemoryPendingAuthDestinationPersistence>();
}

std::shared_ptr<PendingAuthDestinationStore> createPendingAuthDestinationStore(const async::Scheduler &clock)
{
    return std::make_shared<PendingAuthDestinationStore>(createPlatformPendingAuthDestinationPersistence(),
                                                         PendingAuthDestinationStore::defaultTimeToLive, clock);
}
