/*
 * Renders the widget into a pixmap and draws that with opacity, scale and shift, so an animation
 * only repaints and causes no layout. The setters store a value and request a repaint, and draw()
 * combines them all. At rest the widget is painted directly, without the pixmap.
 */
#include "design/motion/scale_opacity_effect.h"

#include <QPainter>

ScaleOpacityEffect::ScaleOpacityEffect(QObject *parent) : QGraphicsEffect(parent) {}

void ScaleOpacityEffect::setScale(double scale)
{
    // An unchanged value requests no repaint.
    if (scale != _scale) {
        _scale = scale;
        update();
    }
}

void ScaleOpacityEffect::setOpacity(double opacity)
{
    if (opacity != _opacity) {
        _opacity = opacity;
        update();
    }
}

void ScaleOpacityEffect::setFractionalOffset(QPointF offset)
{
    if (offset != _offset) {
        _offset = offset;
        update();
    }
}

void ScaleOpacityEffect::setAnchor(Qt::Alignment anchor)
{
    _anchor = anchor;
    update();
}

void ScaleOpacityEffect::draw(QPainter *painter)
{
    // At rest the source is drawn straight through, except into a pixmap (a grab() of the
    // window): there Qt would begin a second painter on the pixmap being painted.
    const bool grabbing = painter->device() && painter->device()->devType() == QInternal::Pixmap;
    if (_opacity <= 0) {
        return; // nothing shows: the source is not even rendered
    }
    if (_scale == 1 && _opacity == 1 && _offset.isNull() && !grabbing) {
        drawSource(painter);
        return;
    }
    QPoint origin;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin, QGraphicsEffect::PadToEffectiveBoundingRect);
    const QRectF bounds = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates));
    // Each axis stays centred unless the alignment names an edge, so AlignTop with AlignHCenter
    // gives the top centre.
    QPointF anchor = bounds.center();
    if (_anchor & Qt::AlignTop) {
        anchor.setY(bounds.top());
    } else if (_anchor & Qt::AlignBottom) {
        anchor.setY(bounds.bottom());
    }
    if (_anchor & Qt::AlignLeft) {
        anchor.setX(bounds.left());
    } else if (_anchor & Qt::AlignRight) {
        anchor.setX(bounds.right());
    }
    painter->save();
    painter->setOpacity(painter->opacity() * _opacity);
    // The shift comes before the scaling in the painter, so it is not scaled itself: 0.5 of a 200
    // px width is 100 px at any scale. The two anchor translations keep the anchor point in place
    // while the rest scales around it.
    painter->translate(_offset.x() * bounds.width(), _offset.y() * bounds.height());
    painter->translate(anchor);
    painter->scale(_scale, _scale);
    painter->translate(-anchor);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(origin, pixmap);
    painter->restore();
}
