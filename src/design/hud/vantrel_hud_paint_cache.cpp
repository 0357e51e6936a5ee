#include "design/hud/vantrel_hud_paint_cache.h"

#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>

VantrelHudPaintCache::VantrelHudPaintCache(QObject *parent) : QGraphicsEffect(parent)
{
    _resume.setSingleShot(true);
    _resume.setInterval(stepAsideFor);
    connect(&_resume, &QTimer::timeout, this, [this] {
        _changedInARow = 0;
        _pixmap = {};
        setEnabled(true);
    });
}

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
        drawSource(painter); // a pixmap in device pixels would not follow a scale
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
        // Qt draws an effect inside another one with a second painter on the device the first
        // one holds, which fails, and the widget with the inner effect (a press's feedback) would
        // be missing when drawn straight: the cache steps aside while such a piece animates, and
        // this one frame shows the last painting.
        const bool stepping = drawsStraight() && nestedEffectInside();
        if (drawsStraight() && !stepping) {
            drawSource(painter);
            return;
        }
        if (stepping) {
            stepAside();
        }
        if (!stepping || _pixmap.isNull()) {
            _pixmap = sourcePixmap(Qt::DeviceCoordinates, &_offset, QGraphicsEffect::NoPad);
            _transform = transform;
            ++_paintings;
        }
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

// Not from inside the painting: disabling the effect repaints the piece, straight, until the
// cache takes over again.
void VantrelHudPaintCache::stepAside()
{
    QTimer::singleShot(0, this, [this] {
        if (isEnabled()) {
            setEnabled(false);
            _resume.start();
        }
    });
}
