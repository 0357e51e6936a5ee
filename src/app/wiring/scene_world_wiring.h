#pragma once

// The native scene world in the application: the island scene shell's scene-world views come
// from the scene-world feature (its surface on Qt WebEngine and its unavailable panel), with one
// web-engine host and one load of the verified renderer assets for the whole application.

#include "base/providers/provider.h"

[[nodiscard]] providers::ProviderOverride sceneWorldViewsWiring();
