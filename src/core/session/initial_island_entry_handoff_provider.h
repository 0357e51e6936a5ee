/*
 * Creates the hand-off and hooks its clear into the API client's entry-state reset.
 */
#pragma once

#include "base/providers/provider_container.h"
#include "core/network/api_client_provider.h"
#include "core/session/initial_island_entry_handoff.h"

#include <memory>

// One hand-off per API client; the client's auth resets (transitions, invalidation, required
// upgrade) clear it.
inline const providers::Provider<std::shared_ptr<InitialIslandEntryHandoff>> initialIslandEntryHandoffProvider{
    [](providers::Ref &ref) {
        auto handoff = std::make_shared<InitialIslandEntryHandoff>();
        auto &client = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
        // The callback given to the client holds only a weak reference, so it does not keep the
        // hand-off alive; once that is gone, a reset does nothing.
        std::weak_ptr<InitialIslandEntryHandoff> weak = handoff;
        ref.own(client->addEntryStateReset([weak] {
            if (auto alive = weak.lock()) {
                alive->clear();
            }
        }));
        return handoff;
    },
    {.name = "initialIslandEntryHandoff"}};
