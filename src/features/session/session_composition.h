#pragma once

#include "base/providers/provider.h"
#include "base/providers/provider_container.h"
#include "features/session/data/services/pending_auth_destination_startup_capture.h"
#include "features/session/data/services/pending_auth_destination_store_factory.h"

#include <memory>

// The destination of the location this process was launched with, applied once to the store.
inline const providers::Provider<std::shared_ptr<PendingAuthDestinationStartupCapture>>
    pendingAuthDestinationStartupCaptureProvider{
        [](providers::Ref &) { return std::make_shared<PendingAuthDestinationStartupCapture>(); },
        {.name = "pendingAuthDestinationStartupCapture"}};

// Created once and kept for the whole run, so the destination survives every redirect between
// the sign-in pages, onboarding and the page it names.
inline const providers::Provider<std::shared_ptr<PendingAuthDestinationStore>> pendingAuthDestinationStoreProvider{
    [](providers::Ref &ref) {
        auto store = createPendingAuthDestinationStore(ref.scheduler());
        ref.read<std::shared_ptr<PendingAuthDestinationStartupCapture>>(pendingAuthDestinationStartupCaptureProvider)
            ->applyTo(*store);
        return store;
    },
    {.name = "pendingAuthDestinationStore"}};
