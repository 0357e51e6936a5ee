#pragma once

#include "base/providers/provider.h"
#include "features/islands/controllers/island_activities_controller.h"

#include <QString>

#include <memory>

// The activity feed of an island while something watches it. It starts from the island home's
// snapshot when one is current, else reads the feed; a new session epoch reads it again.
extern const providers::ProviderFamily<std::shared_ptr<IslandActivitiesController>, QString>
    islandActivitiesControllerProvider;
