#pragma once

#include "features/island_scene/scene_world/policy/scene_world_resource_policy.h"
#include "shared/json/json_fwd.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class SceneWorldAssetSource;

// The model packs the page draws from: the catalog (54 models, each under an asset key), the
// optional toy landmark pack (25 models) and the optional screening-room pack (1 model). Decoding
// a pack only registers a loader per model; a model is read, and its digest checked, when the
// page first asks for it.
struct SceneWorldModelRegistry {
    QHash<QString, SceneWorldModelLoader> loaders;         // served path -> loader
    QList<QPair<QString, QString>> assetUrls;               // catalog asset key -> served path, in catalog order

    static constexpr int kCatalogModels = 54;
    static constexpr int kLandmarkModels = 25;
    static constexpr const char *kCatalogDirectory = "assets/scene_world_v2/generated";
    static constexpr const char *kLandmarkDirectory = "assets/scene_world_visuals/toy_landmarks_v2";
    static constexpr const char *kScreeningDirectory = "assets/scene_world_visuals/screening_room_v1";

    // The catalog's entries. FormatError "SCENE_NATIVE_CATALOG_INVALID" unless "assets" is a list
    // of exactly 54, "SCENE_NATIVE_ASSET_INVALID", "SCENE_NATIVE_ASSET_PATH" or
    // "SCENE_NATIVE_ASSET_KEY" for the first bad entry.
    void addCatalog(const Json &catalog, const std::shared_ptr<const SceneWorldAssetSource> &source);
    // The landmark pack's manifest: left out whole when it is not a complete pack of 25; a bad
    // entry is left out alone. Returns the number of models registered.
    int addLandmarkPack(const Json &manifest, const std::shared_ptr<const SceneWorldAssetSource> &source);
    // The screening-room pack: registered only when every rule holds; returns whether it was.
    bool addScreeningPack(const Json &manifest, const std::shared_ptr<const SceneWorldAssetSource> &source);
};
