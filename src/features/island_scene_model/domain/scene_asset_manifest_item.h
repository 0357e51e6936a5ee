#pragma once

#include "features/island_scene_model/domain/scene_json_object.h"

#include <QString>
#include <QStringList>

#include <optional>

// One placeable scene asset, from the bundle's manifest or the asset catalogue.
struct SceneAssetManifestItem final {
    QString id;
    QString type;
    QString assetKey;
    std::optional<QString> name;
    std::optional<QString> imageUrl;
    std::optional<QString> atlasUrl;
    std::optional<QString> thumbnailUrl;
    std::optional<QString> category;
    QStringList tags;
    QStringList styleTags;
    bool isPremium = false;
    std::optional<SceneJsonObject> footprint;
    std::optional<SceneJsonObject> constraints;
};
