/*
 * Paints a vertical wash over the widget's whole rectangle. setWash keeps the new wash and
 * schedules a repaint only when it differs from the current one, so setting an equal wash again
 * costs no painting.
 */
#include "features/island_scene/presentation/shell/scene_view_wash_overlay.h"

#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include <QPainter>

SceneViewWashOverlay::SceneViewWashOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scene-view-wash"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void SceneViewWashOverlay::setWash(SceneViewWash wash)
{
    if (!(wash == _wash)) {
        _wash = std::move(wash);
        update();
    }
}

void SceneViewWashOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    scene_paint::fillVerticalWash(painter, QRectF(rect()), {}, _wash.stops);
}
