/*
 * Maps each layer kind to its concrete class, so code that composes the scene needs only the
 * factory interface. The caller owns the layer it gets, while the factory itself is shared and
 * holds no state. Layers are bound to the game passed in on each call, so one factory can serve
 * several games.
 */
#include "features/island_scene_model/game/layers/scene_layer_factory.h"

#include "features/island_scene_model/game/layers/ai_scenery_layer.h"
#include "features/island_scene_model/game/layers/building_road_layer.h"
#include "features/island_scene_model/game/layers/character_layer.h"
#include "features/island_scene_model/game/layers/interaction_layer.h"
#include "features/island_scene_model/game/layers/lighting_overlay_layer.h"
#include "features/island_scene_model/game/layers/manual_object_layer.h"
#include "features/island_scene_model/game/layers/terrain_layer.h"
#include "features/island_scene_model/game/layers/water_layer.h"
#include "features/island_scene_model/game/layers/weather_layer.h"

namespace {

class PaintedLayerFactory final : public IslandSceneLayerFactory {
public:
    std::unique_ptr<IslandSceneLayer> createLayer(IslandSceneLayerKind kind, VantrelIslandGame &game,
                                                  const IslandSceneLayerInputs &inputs) override
    {
        using Kind = IslandSceneLayerKind;
        switch (kind) {
        case Kind::water: return std::make_unique<WaterLayer>(game);
        case Kind::shoreWater: return std::make_unique<ShoreWaterLayer>(game);
        case Kind::waterWave: return std::make_unique<WaterWaveLayer>(game);
        case Kind::terrain: return std::make_unique<TerrainLayer>(game);
        case Kind::buildingRoad: return std::make_unique<BuildingRoadLayer>(game);
        // This layer and the character layer are the two that receive the inputs; the others get
        // the game alone.
        case Kind::manualObject: return std::make_unique<ManualObjectLayer>(game, inputs);
        case Kind::character: return std::make_unique<CharacterLayer>(game, inputs);
        case Kind::aiScenery: return std::make_unique<AISceneryLayer>(game);
        case Kind::weather: return std::make_unique<WeatherLayer>(game);
        case Kind::lightingOverlay: return std::make_unique<LightingOverlayLayer>(game);
        // Leaves the switch for the return below, which also gives a value outside the listed
        // kinds a layer, so the result is never null.
        case Kind::interaction: break;
        }
        return std::make_unique<InteractionLayer>(game);
    }
};

} // namespace

std::shared_ptr<IslandSceneLayerFactory> IslandSceneLayerFactory::painted()
{
    // Created on the first call; the language guarantees a single initialisation even if threads
    // arrive together.
    static const auto factory = std::make_shared<PaintedLayerFactory>();
    return factory;
}
