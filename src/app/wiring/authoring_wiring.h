#pragma once

// Where assisted authoring meets the application: the application frame's coordinator (its
// departure guard, shutdown checkpoint and identity fences) drives the authoring feature's one
// continuity controller and workspace, and the scene controllers of the islands refresh the scene
// after an apply.

#include "base/providers/provider.h"

#include <vector>

[[nodiscard]] std::vector<providers::ProviderOverride> authoringWiring();
