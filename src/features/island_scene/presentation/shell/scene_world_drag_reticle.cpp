/*
 * Draws a ring that stays hidden until showAt centres it on a point, colours it by validity and
 * lifts it above its siblings.
 */
#include "features/island_scene/presentation/shell/scene_world_drag_reticle.h"

#include <QPainter>

#include <cmath>

SceneWorldDragReticle::SceneWorldDragReticle(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("scene-world-drag-reticle"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    resize(side, side);
    hide();
}

void SceneWorldDragReticle::showAt(QPointF centre, bool valid)
{
    // Rounds to the nearest pixel: a centre of (100.4, 50) less 12 each way gives a top-left of
    // (88, 38).
    const QPoint topLeft(static_cast<int>(std::lround(centre.x() - side / 2.0)),
                         static_cast<int>(std::lround(centre.y() - side / 2.0)));
    if (valid != _valid) {
        _valid = valid;
        update();
    }
    setGeometry(QRect(topLeft, QSize(side, side)));
    show();
    raise();
}

void SceneWorldDragReticle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double border = 3;
    painter.setPen(QPen(_valid ? QColor(0x2e, 0xb8, 0x5c) : QColor(0xe0, 0x3e, 0x3e), border));
    painter.setBrush(QColor(255, 255, 255, static_cast<int>(std::lround(0.7 * 255))));
    // A pen straddles its path, so the 1.5 inset keeps the 3 wide stroke inside the box instead of
    // clipped at its edges.
    painter.drawEllipse(QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2));
}
