/*
 * Turns a growth signature into a short list of colour washes, strongest first, by mapping each
 * kind to a palette colour and pairing it with a fixed strength.
 */
#include "features/island_scene_model/runtime/visuals/scene_growth_signature_tints.h"

namespace {

constexpr double kPrimaryStrength = 0.03;
constexpr double kSecondaryStrength = 0.012;

SceneColor tintColor(const SceneVisualPalette &palette, IslandSceneGrowthSignatureKind kind)
{
    switch (kind) {
    case IslandSceneGrowthSignatureKind::resonance: return palette.warmLight;
    case IslandSceneGrowthSignatureKind::coCreation: return palette.sand;
    // Leaving the switch here lets homecoming share the final return with any value outside the
    // enum, so every path yields a colour.
    case IslandSceneGrowthSignatureKind::homecoming: break;
    }
    return palette.shallows;
}

} // namespace

QList<SceneGrowthSignatureTint> resolveSceneGrowthSignatureTints(const SceneVisualPalette &palette,
                                                                 std::optional<IslandSceneGrowthSignatureKind> primary,
                                                                 std::optional<IslandSceneGrowthSignatureKind> secondary)
{
    if (!primary) {
        return {};
    }
    QList<SceneGrowthSignatureTint> tints{{tintColor(palette, *primary), kPrimaryStrength}};
    // Resonance with coCreation gives warmLight at 0.03, then sand at 0.012.
    if (secondary && *secondary != *primary) {
        tints.append({tintColor(palette, *secondary), kSecondaryStrength});
    }
    return tints;
}
