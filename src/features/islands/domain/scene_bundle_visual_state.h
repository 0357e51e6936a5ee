#pragma once

#include "features/islands/domain/island_visual_state.h"

struct SceneBundle;

// The visual state rebuilt from a scene bundle: its buildings (a later one with the same id
// replaces the earlier at its first position), then its decorations and furniture items (the
// first item of an id wins, so furniture never shadows a decoration). An item of another island
// fails the whole mapping with FormatError "Visual island mismatch.".
[[nodiscard]] IslandVisualState sceneBundleVisualState(const SceneBundle &bundle);
