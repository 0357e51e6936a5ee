#pragma once

// The build palette's placeable assets, read from the scene asset catalogue: premium items are
// not offered, and each item's footprint and constraints say what placing it needs.
//
//   const QList<IslandScenePlaceableAsset> palette = placeableAssetsFromSceneAssets(items);

#include "features/island_scene_model/domain/scene_asset_manifest_item.h"
#include "features/island_scene_model/runtime/visuals/island_scene_placeable_kind.h"

#include <QList>
#include <QString>

#include <optional>

struct IslandScenePlaceableAsset final {
    QString id;
    QString name; // the item's name, else its asset key
    IslandScenePlaceableKind kind = IslandScenePlaceableKind::decoration;
    QString assetKey;
    std::optional<QString> decorationType;
    std::optional<QString> buildingType;
    double defaultScale = 1.0;
    int defaultLayer = 0;
    double width = 1.0;
    double height = 1.0;

    friend bool operator==(const IslandScenePlaceableAsset &, const IslandScenePlaceableAsset &) = default;
};

// In input order, without premium items and items that cannot be placed.
[[nodiscard]] QList<IslandScenePlaceableAsset> placeableAssetsFromSceneAssets(const QList<SceneAssetManifestItem> &items);
[[nodiscard]] std::optional<IslandScenePlaceableAsset> placeableFromSceneAsset(const SceneAssetManifestItem &item);
