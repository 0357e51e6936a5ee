#pragma once

// Where the game's layers come from. The game asks for each kind once, in its composition order,
// and calls only the IslandSceneLayer face of what it gets; a factory may answer any layer
// classes (the painted ones, or test layers that record what happens to them).

#include "features/island_scene_model/game/layers/manual_scene_render_data.h"
#include "features/island_scene_model/game/layers/scene_layer.h"

#include <cstddef>
#include <functional>
#include <memory>

class IslandSceneAvatarImageCache;
class IslandSceneCharacterMotionSystem;
class ScenePictureRegistry;

// What the manual object layer and the character layer read from the game.
struct IslandSceneLayerInputs final {
    std::function<ManualSceneRenderDataPtr()> manualRenderData;
    // Always the game's current follow-up-frame callback, also after a new shell took the game over.
    std::function<void()> requestFollowUpFrame;
    std::function<std::size_t()> objectStateKey;
    IslandSceneCharacterMotionSystem *characterMotion = nullptr;
    ScenePictureRegistry *pictures = nullptr;
    std::function<IslandSceneAvatarImageCache *()> avatarImages;
};

class IslandSceneLayerFactory {
public:
    virtual ~IslandSceneLayerFactory() = default;
    [[nodiscard]] virtual std::unique_ptr<IslandSceneLayer>
    createLayer(IslandSceneLayerKind kind, VantrelIslandGame &game, const IslandSceneLayerInputs &inputs) = 0;

    // Plain layers of every kind: the sea and the island's ground, recorded once per size and
    // palette, and nothing else yet.
    [[nodiscard]] static std::shared_ptr<IslandSceneLayerFactory> basic();
    // The island's painted layers: water, shore and waves, terrain, roads, objects, avatars with
    // labels, scenery, weather and lighting. The game's default.
    [[nodiscard]] static std::shared_ptr<IslandSceneLayerFactory> painted();
};
