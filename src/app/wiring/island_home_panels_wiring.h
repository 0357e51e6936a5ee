#pragma once

#include "base/providers/provider.h"

// The island home's side panels, composed from the features that make them: members, build
// proposals, status, sharing, my islands, voice rooms, voice bubbles, scene versions, the
// stylist, activities, the content rooms of a building and the own-island offer.
[[nodiscard]] providers::ProviderOverride islandHomePanelsWiring();
