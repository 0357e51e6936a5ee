#pragma once

// resolveSceneGrowthSignatureTints: at most two faint colour washes that the lighting layer lays
// over an island for its growth signature (resonance: warmLight, coCreation: sand, homecoming:
// shallows). The primary kind's wash has strength 0.03, a different secondary kind's 0.012.

#include "features/island_scene_model/runtime/visuals/island_scene_growth_signature_kind.h"
#include "shared/scene/scene_visual_palette.h"

#include <QList>

#include <optional>

struct SceneGrowthSignatureTint final {
    SceneColor color;
    double strength = 0;

    friend constexpr bool operator==(const SceneGrowthSignatureTint &, const SceneGrowthSignatureTint &) = default;
};

// Empty without a primary kind; a secondary kind equal to the primary adds nothing.
[[nodiscard]] QList<SceneGrowthSignatureTint>
resolveSceneGrowthSignatureTints(const SceneVisualPalette &palette, std::optional<IslandSceneGrowthSignatureKind> primary,
                                 std::optional<IslandSceneGrowthSignatureKind> secondary);
