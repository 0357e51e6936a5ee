#pragma once

#include "base/providers/provider.h"
#include "base/providers/provider_container.h"
#include "features/session/data/services/pending_auth_destination_store_factory.h"

#include <memory>

// Created once and kept for the whole run, so the destination survives every redirect between
// the sign-in pages, onboarding and the page it names.
inline const providers::Provider<std::shared_ptr<PendingAuthDestinationStore>> pendingAuthDestinationStoreProvider{
    [](providers::Ref &ref) { return createPendingAuthDestinationStore(ref.scheduler()); },
    {.name = "pendingAuthDestinationStore"}};
