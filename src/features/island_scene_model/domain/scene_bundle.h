#pragma once

#include "features/island_scene_model/domain/scene_asset_manifest_item.h"
#include "features/island_scene_model/domain/scene_graph.h"
#include "features/island_scene_model/domain/scene_object.h"
#include "features/island_scene_model/domain/scene_voice_room.h"
#include "features/island_scene_model/domain/scene_world/scene_world_public_state.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class SceneWorldProjection;

struct SceneIsland final {
    QString id;
    QString name;
    std::int64_t sceneVersion = 0;
};

struct SceneConfig final {
    QString performanceMode;
};

struct SceneScenery final {
    QString theme;
    QString weather;
    QString timeOfDay;
    QString season;
};

// One island's scene as the client works with it. Built once per transfer object and shared
// by identity (see SceneBundlePtr); never changed after construction.
struct SceneBundle final {
    SceneIsland island;
    SceneConfig config;
    SceneScenery scenery;
    QList<SceneBuilding> buildings;
    QList<SceneDecoration> decorations;
    // Furniture items first, then decorations of the furniture category.
    QList<SceneFurniture> furniture;
    QList<SceneVoiceRoom> voiceRooms;
    QList<SceneAssetManifestItem> assetManifest;
    int sceneChangePipelineVersion = 1; // 2 or 1
    bool sceneChangePipelineRequired = false;
    std::optional<SceneGraph> sceneGraph;
    std::shared_ptr<const SceneWorldProjection> sceneWorld;
    std::optional<SceneWorldPublicState> sceneWorldState;
};

using SceneBundlePtr = std::shared_ptr<const SceneBundle>;
