/*
 * Provides a plain sea and island ground, plus layers without drawing code of their own for the
 * remaining kinds. The factory picks the class by kind; the recorded layer then asks its own
 * picture cache for a drawing that matches the canvas size and three palette colours. The factory
 * keeps no state, so one shared instance can serve several games.
 */
#include "features/island_scene_model/game/layers/scene_layer_factory.h"

#include "features/island_scene_model/game/systems/scene_picture_cache.h"
#include "features/island_scene_model/game/vantrel_island_game.h"

#include <QHashFunctions>
#include <QPainter>

namespace {

QColor toQColor(const SceneColor &c) { return QColor(c.red(), c.green(), c.blue(), c.alpha()); }

// The open sea over the whole canvas, and the island's ground as its ellipse: enough to show a
// live island before the painted layers take over. Both replay one recorded picture per canvas
// size and palette.
class BasicRecordedLayer final : public IslandSceneLayer {
public:
    BasicRecordedLayer(VantrelIslandGame &game, IslandSceneLayerKind kind)
        : IslandSceneLayer(game, kind)
        , _cache(game.pictureRegistry())
    {
    }

protected:
    void render(QPainter &canvas) override
    {
        const QSizeF size = game().sceneCanvasSize();
        const SceneVisualPalette &palette = game().visualPalette();
        // The kind is not part of the key, which works because each layer owns its cache; sharing
        // one cache would mix up sea and ground. Colour values are used instead of a palette
        // revision, so a palette change that leaves these three alone keeps the picture.
        const std::uint64_t key = qHashMulti(0, size.width(), size.height(), palette.sea.argb(), palette.grass.argb(),
                                             palette.sand.argb());
        _cache.paint(canvas, key, [&](QPainter &painter) {
            painter.setRenderHint(QPainter::Antialiasing);
            if (kind() == IslandSceneLayerKind::water) {
                painter.fillRect(QRectF(QPointF(0, 0), size), toQColor(palette.sea));
                return;
            }
            const IslandSceneMetrics metrics = game().coordinateMapper()->metrics();
            const QRectF island(metrics.center.x() - metrics.width / 2, metrics.center.y() - metrics.height / 2,
                                metrics.width, metrics.height);
            painter.setPen(Qt::NoPen);
            painter.setBrush(toQColor(palette.sand));
            painter.drawEllipse(island);
            painter.setBrush(toQColor(palette.grass));
            // The grass is inset unevenly so that the beach is widest at the front: on a 1000 by
            // 500 island it leaves 40 px of sand at each side, 25 at the top and 40 at the bottom.
            painter.drawEllipse(island.adjusted(metrics.width * 0.04, metrics.height * 0.05, -metrics.width * 0.04,
                                                -metrics.height * 0.08));
        });
    }

private:
    ScenePictureCache _cache;
};

class EmptyLayer final : public IslandSceneLayer {
public:
    using IslandSceneLayer::IslandSceneLayer;
};

class BasicLayerFactory final : public IslandSceneLayerFactory {
public:
    std::unique_ptr<IslandSceneLayer> createLayer(IslandSceneLayerKind kind, VantrelIslandGame &game,
                                                  const IslandSceneLayerInputs &) override
    {
        if (kind == IslandSceneLayerKind::water || kind == IslandSceneLayerKind::terrain) {
            return std::make_unique<BasicRecordedLayer>(game, kind);
        }
        // The other kinds still get a real layer object, so the result is not null for them.
        return std::make_unique<EmptyLayer>(game, kind);
    }
};

} // namespace

std::shared_ptr<IslandSceneLayerFactory> IslandSceneLayerFactory::basic()
{
    // Created on the first call and kept until the program ends; later calls hand out the same
    // instance.
    static const auto factory = std::make_shared<BasicLayerFactory>();
    return factory;
}
