#pragma once

// SceneObjectVisualPreview: a small square picture of a build asset, painted by the same
// procedural painter that draws the object in the island game (daytime palette, no motion), with
// its anchor at 70 % of the height and scaled to fit. Read by accessibility as the asset's name
// followed by " 预览".
//
//   auto *preview = new SceneObjectVisualPreview(asset, 40, parent);

#include "features/island_scene/render/island_scene_placeable_catalog.h"

#include <QWidget>

class SceneObjectVisualPreview final : public QWidget {
    Q_OBJECT

public:
    SceneObjectVisualPreview(IslandScenePlaceableAsset asset, int size, QWidget *parent = nullptr);

    // Repaints only when what the painter reads changed.
    void setAsset(IslandScenePlaceableAsset asset);
    [[nodiscard]] const IslandScenePlaceableAsset &asset() const { return _asset; }

    // Paints `asset` into a w x h area at the painter's origin.
    static void paintAsset(QPainter &painter, const IslandScenePlaceableAsset &asset, QSizeF area);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    IslandScenePlaceableAsset _asset;
};
