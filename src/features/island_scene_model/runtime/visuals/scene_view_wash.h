#pragma once

// SceneViewWash: a faint wash over the whole view, above everything the scene draws, whose colour
// changes only from the view's top to its bottom (the island home's vignette). The game lays it
// together with its own washes of light and weather, as one fill.
//
//   SceneViewWash vignette{{{0, SceneColor(0x14173A5E)}, {0.48, SceneColor(0x00173A5E)}, {1, SceneColor(0x0FBFE6FF)}}};

#include "shared/scene/scene_visual_palette.h"

#include <vector>

struct SceneWashStop final {
    // From the top of the view (0) to its bottom (1).
    double at = 0;
    SceneColor colour;

    bool operator==(const SceneWashStop &) const = default;
};

struct SceneViewWash final {
    // In ascending order of position.
    std::vector<SceneWashStop> stops;

    [[nodiscard]] bool isEmpty() const { return stops.empty(); }
    bool operator==(const SceneViewWash &) const = default;
};
