#pragma once

// AISceneryLayer (priority 30): up to 16 small environment items (rocks, coastal grass,
// flowers) on free spots of the island, chosen from the seed's 26 candidate points away from
// every object and the open front middle. Optional detail: it stops drawing once the picture
// budget dropped optional details.

#include "features/island_scene_model/game/layers/scene_layer.h"
#include "features/island_scene_model/game/layers/scene_layer_raster.h"
#include "features/island_scene_model/game/systems/scene_picture_cache.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

class AISceneryLayer final : public IslandSceneLayer {
public:
    [[nodiscard]] bool drawsAlikeAt(double) const override { return true; }
    enum class ItemKind { rock, coastalGrass, flower };
    struct Item {
        QPointF position;
        ItemKind kind = ItemKind::rock;
        double scale = 1;
        int candidate = 0;
    };

    static constexpr int maximumItems = 16;

    explicit AISceneryLayer(VantrelIslandGame &game);
    [[nodiscard]] bool drawsThroughRasters() const override { return true; }
    [[nodiscard]] bool laysOnlyRasters() const override { return true; }

    [[nodiscard]] const QList<Item> &items() const { return _items; }
    [[nodiscard]] const std::optional<QString> &itemsKey() const { return _itemsKey; }

protected:
    void render(QPainter &canvas) override;
    void onRemove() override;

private:
    void ensureItems();
    void recordItem(QPainter &canvas, const Item &item) const;

    ScenePictureCache _cache;
    SceneLayerRaster _raster;
    std::optional<QString> _itemsKey;
    QList<Item> _items;
};
