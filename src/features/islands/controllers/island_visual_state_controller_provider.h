#pragma once

#include "base/providers/provider.h"
#include "features/islands/controllers/island_visual_state_controller.h"

#include <QString>

#include <memory>

// One visual-state controller per island id over the island's scene-mutation coordinator. After
// each successful write it refreshes the island's scene (forced while nothing was acknowledged,
// at least at the acknowledged scene version). A new signed-in principal resets it and reads
// afresh; it reads once when built and is disposed once nothing watches it.
extern const providers::ProviderFamily<std::shared_ptr<IslandVisualStateController>, QString>
    islandVisualStateControllerProvider;
