#pragma once

// The palette the map opens with when the user leaves an island: the island's own terrain
// colours over the fixed palette of its time of day, read from the "environment" of the scene
// world the island shows.

#include "shared/json/json_fwd.h"
#include "shared/scene/scene_visual_palette.h"

#include <optional>

// None unless `environment` is an object. "timeOfDay" "DAWN", "DUSK" and "NIGHT" pick the
// morning, evening and night palettes, anything else the day palette; the "appearance" map's
// "sea", "shallows", "grass", "sand" and "stone" ("#RRGGBB", default colours where absent) give
// the terrain.
[[nodiscard]] std::optional<SceneVisualPalette> islandMapEntryPalette(const Json &environment);
