#pragma once

// The assets building offers, one row each (its painted preview and name), until the build panel
// has a palette of its own: a press makes the asset the one the next click on the island places.

#include "features/island_scene/render/island_scene_placeable_catalog.h"

#include <QList>

#include <functional>

class QWidget;

// Null for an empty list (the panel then says it cannot open).
[[nodiscard]] QWidget *islandBuildAssetChooser(const QList<IslandScenePlaceableAsset> &assets,
                                               std::function<void(const QString &assetId)> choose);
