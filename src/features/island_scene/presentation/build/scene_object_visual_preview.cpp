#include "features/island_scene/presentation/build/scene_object_visual_preview.h"

#include "features/island_scene/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene/runtime/visuals/scene_motion_policy.h"
#include "features/island_scene/runtime/visuals/scene_object_visual_registry.h"

#include <QPainter>

#include <algorithm>

namespace {

// The object's anchor stands this far down the area.
constexpr double anchorDepth = 0.7;

} // namespace

SceneObjectVisualPreview::SceneObjectVisualPreview(IslandScenePlaceableAsset asset, int size, QWidget *parent)
    : QWidget(parent), _asset(std::move(asset))
{
    setFixedSize(size, size);
    setAccessibleName(_asset.name + QStringLiteral(" 预览"));
    setAttribute(Qt::WA_TranslucentBackground);
}

void SceneObjectVisualPreview::setAsset(IslandScenePlaceableAsset asset)
{
    const bool repaint = asset.id != _asset.id || asset.assetKey != _asset.assetKey
                         || asset.buildingType != _asset.buildingType || asset.decorationType != _asset.decorationType;
    _asset = std::move(asset);
    setAccessibleName(_asset.name + QStringLiteral(" 预览"));
    if (repaint) {
        update();
    }
}

void SceneObjectVisualPreview::paintAsset(QPainter &painter, const IslandScenePlaceableAsset &asset, QSizeF area)
{
    const SceneObjectVisualSpec spec = SceneObjectVisualRegistry::forPlaceable(asset);
    if (!spec.painter || spec.baseSize.isEmpty() || area.isEmpty()) {
        return;
    }
    const double scale = std::min(area.width() / spec.baseSize.width(), area.height() / spec.baseSize.height());
    const QSizeF size = spec.baseSize * scale;
    SceneObjectPaintContext context;
    context.objectId = asset.id;
    context.motionPolicy = SceneMotionPolicy{}.withoutMotion();
    painter.save();
    painter.translate(area.width() / 2, anchorDepth * area.height());
    spec.painter(painter, spec.localBounds(size), context);
    painter.restore();
}

void SceneObjectVisualPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintAsset(painter, _asset, QSizeF(size()));
}
