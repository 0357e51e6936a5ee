#include "design/hud/vantrel_hud_paint_cache.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

VantrelHudPaintCache::VantrelHudPaintCache(QObject *parent) : QGraphicsEffect(parent) {}

VantrelHudPaintCache *VantrelHudPaintCache::install(QWidget *widget)
{
    auto *cache = new VantrelHudPaintCache(widget);
    cache->_widget = widget;
    widget->setGraphicsEffect(cache);
    return cache;
}

void VantrelHudPaintCache::draw(QPainter *painter)
{
    const QTransform transform = painter->worldTransform();
    if (transform.type() > QTransform::TxTranslate) {
        // A pixmap in device pixels would not follow a scale.
        drawStraight(painter);
        return;
    }
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
    // Qt keeps the source's last pixmap in its pixmap cache and takes it out of there as soon as
    // the widget or anything inside it is marked for repainting (or the cache needs the room):
    // while ours is still shared with that entry, nothing in the piece has changed since.
    const bool current = !_pixmap.isNull() && !_pixmap.isDetached() && _transform == transform &&
                         _pixmap.devicePixelRatio() == ratio;
    if (current) {
        _changedInARow = 0;
    } else {
        ++_changedInARow;
        if (drawsStraight()) {
            drawStraight(painter);
            return;
        }
        _pixmap = sourcePixmap(Qt::DeviceCoordinates, &_offset, QGraphicsEffect::NoPad);
        _transform = transform;
        ++_paintings;
    }
    if (_pixmap.isNull()) {
        return;
    }
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(_offset, _pixmap);
    painter->setWorldTransform(transform);
}

bool VantrelHudPaintCache::nestedEffectInside() const
{
    if (!_widget) {
        return false;
    }
    const QList<QWidget *> inside = _widget->findChildren<QWidget *>();
    return std::any_of(inside.begin(), inside.end(), [](const QWidget *w) {
        return w->graphicsEffect() != nullptr && w->graphicsEffect()->isEnabled() && w->isVisible();
    });
}

// Qt draws an effect inside another one with a second painter on the device the first one holds,
// which fails, and the widget with the inner effect (a press's feedback, a fade) would be missing:
// such a piece is drawn through a pixmap of its own each time instead.
void VantrelHudPaintCache::drawStraight(QPainter *painter)
{
    if (!nestedEffectInside()) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    painter->drawPixmap(offset, pixmap);
}
