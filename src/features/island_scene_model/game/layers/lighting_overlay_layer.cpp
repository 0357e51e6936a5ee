/*
 * Gathers the growth tints and the darkening as translucent colours in one list, tints first, and
 * hands that list to the game's washes for the whole scene canvas.
 */
#include "features/island_scene_model/game/layers/lighting_overlay_layer.h"

#include "features/island_scene_model/game/layers/scene_layer_paint.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene_model/runtime/visuals/scene_growth_signature_tints.h"

#include <QPainter>

#include <algorithm>
#include <vector>

using namespace scene_paint;

double LightingOverlayLayer::darknessAlpha(int lightBasisPoints)
{
    // The clamp keeps the result within 0 and 0.14 for any input; 5000 gives 5000 / 10000 * 0.14 =
    // 0.07.
    return (10000 - std::clamp(lightBasisPoints, 0, 10000)) / 10000.0 * 0.14;
}

void LightingOverlayLayer::render(QPainter &canvas)
{
    VantrelIslandGame &g = game();
    const IslandSceneViewModel &model = *g.viewModel();
    const SceneVisualPalette &palette = g.visualPalette();
    std::vector<SceneColor> washes;
    if (g.growthSignatureTintVisible()) {
        for (const SceneGrowthSignatureTint &tint :
             resolveSceneGrowthSignatureTints(palette, model.primarySignatureKind, model.secondarySignatureKind)) {
            washes.push_back(withAlpha(tint.color, tint.strength));
        }
    }
    // Full light gives alpha 0, so no darkening is queued.
    if (const double alpha = darknessAlpha(model.lightBasisPoints); alpha > 0) {
        washes.push_back(withAlpha(palette.shade, alpha));
    }
    g.washes().add(canvas, QRectF(QPointF(0, 0), g.sceneCanvasSize()), washes);
}
