/*
 * Gives each layer kind its priority and name, and draws a layer with its children under the
 * game's pan and zoom. renderTree() first deals with the washes already queued, then opens the
 * blit queue only if the layer qualifies, and passes on to renderInPresentation(), which sets up
 * the transform and runs the base class's drawing.
 */
#include "features/island_scene_model/game/layers/scene_layer.h"

#include "features/island_scene_model/game/vantrel_island_game.h"

#include <QPainter>

// No default case, so a compiler can warn about an unlisted kind; interaction leaves the switch
// for the final return.
int islandSceneLayerPriority(IslandSceneLayerKind kind)
{
    switch (kind) {
    case IslandSceneLayerKind::water: return 0;
    case IslandSceneLayerKind::shoreWater: return 5;
    case IslandSceneLayerKind::waterWave: return 6;
    case IslandSceneLayerKind::terrain: return 10;
    case IslandSceneLayerKind::buildingRoad: return 15;
    case IslandSceneLayerKind::manualObject: return 20;
    case IslandSceneLayerKind::character: return 25;
    case IslandSceneLayerKind::aiScenery: return 30;
    case IslandSceneLayerKind::weather: return 40;
    case IslandSceneLayerKind::lightingOverlay: return 50;
    case IslandSceneLayerKind::interaction: break;
    }
    return 60;
}

const char *islandSceneLayerName(IslandSceneLayerKind kind)
{
    switch (kind) {
    case IslandSceneLayerKind::water: return "WaterLayer";
    case IslandSceneLayerKind::shoreWater: return "ShoreWaterLayer";
    case IslandSceneLayerKind::waterWave: return "WaterWaveLayer";
    case IslandSceneLayerKind::terrain: return "TerrainLayer";
    case IslandSceneLayerKind::buildingRoad: return "BuildingRoadLayer";
    case IslandSceneLayerKind::manualObject: return "ManualObjectLayer";
    case IslandSceneLayerKind::character: return "CharacterLayer";
    case IslandSceneLayerKind::aiScenery: return "AISceneryLayer";
    case IslandSceneLayerKind::weather: return "WeatherLayer";
    case IslandSceneLayerKind::lightingOverlay: return "LightingOverlayLayer";
    case IslandSceneLayerKind::interaction: break;
    }
    return "InteractionLayer";
}

IslandSceneLayer::IslandSceneLayer(VantrelIslandGame &game, IslandSceneLayerKind kind)
    : SceneComponent(islandSceneLayerPriority(kind))
    , _game(game)
    , _kind(kind)
{
}

bool IslandSceneLayer::appliesPresentationTransform() const
{
    // A layer nested under another draws inside its parent's painter state, where a second pan and
    // zoom could add to the first.
    return followsPresentationTransform() && parent() == static_cast<const SceneComponent *>(&_game);
}

bool IslandSceneLayer::movedByPresentation() const
{
    const ScenePresentationTransform &presentation = _game.presentation();
    return appliesPresentationTransform() && (presentation.zoom() != 1.0 || !presentation.offset.isNull());
}

void IslandSceneLayer::renderTree(QPainter &canvas)
{
    // laysOnlyRasters() speaks for this layer alone, so having children rules out queueing.
    const bool queued = laysOnlyRasters() && children().empty();
    if (queued) {
        _game.washes().handOver(canvas);
    } else if (!flushesQueuedWashesItself()) {
        _game.washes().flush(canvas);
    }
    SceneBlitQueue &blits = _game.blits();
    // Open only while this layer draws; when closed, its rasters flush the queue and draw
    // directly, which keeps the stacking order.
    blits.setAccepting(queued);
    renderInPresentation(canvas);
    blits.setAccepting(false);
}

void IslandSceneLayer::renderInPresentation(QPainter &canvas)
{
    if (!movedByPresentation()) {
        // The qualified call matters: a virtual one would come back to
        // IslandSceneLayer::renderTree() and recurse without end.
        SceneComponent::renderTree(canvas);
        return;
    }
    const ScenePresentationTransform &presentation = _game.presentation();
    const double zoom = presentation.zoom();
    const QSizeF size = _game.sceneCanvasSize();
    const QPointF centre(size.width() / 2, size.height() / 2);
    canvas.save();
    // Points pass through these steps in reverse: centre to the origin, scale, then back plus the
    // pan. On an 800 by 600 canvas with zoom 2 and offset (10, 0), point (500, 300) becomes (100,
    // 0), then (200, 0), then (610, 300).
    canvas.translate(presentation.offset + centre);
    canvas.scale(zoom, zoom);
    canvas.translate(-centre);
    SceneComponent::renderTree(canvas);
    canvas.restore();
}
