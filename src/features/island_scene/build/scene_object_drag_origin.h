#pragma once

// Whether a placed object still stands where a drag of it began: another client moved it when
// its stored position left the drag's origin by more than movedEpsilon. The build session asks
// it when the scene changes under a drag and again before the drop is written.

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <cmath>

namespace scene_build {

constexpr double movedEpsilon = 1e-6;

inline bool samePoint(IslandSceneGridPoint a, IslandSceneGridPoint b)
{
    return std::abs(a.x - b.x) <= movedEpsilon && std::abs(a.y - b.y) <= movedEpsilon;
}

} // namespace scene_build
