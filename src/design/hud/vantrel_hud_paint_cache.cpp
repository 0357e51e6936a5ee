#include "design/hud/vantrel_hud_paint_cache.h"

#include <QPainter>

#include <algorithm>
#include <QWidget>

namespace {

constexpr std::chrono::milliseconds kNestedCheck{200};

} // namespace

VantrelHudPaintCache::VantrelHudPaintCache(QObject *parent) : QGraphicsEffect(parent)
{
    _nestedCheck.setInterval(kNestedCheck);
    connect(&_nestedCheck, &QTimer::timeout, this, [this] {
        if (!nestedEffectInside()) {
            _nestedCheck.stop();
            _pixmap = {};
            setEnabled(true);
        }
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
        if (nestedEffectInside()) {
            // This frame shows the last painting, one frame old (a piece never painted yet shows
            // a frame later); the next ones are drawn straight.
            stepAsideWhileNested();
            if (_pixmap.isNull()) {
                return;
            }
        } else {
            ++_changedInARow;
            if (drawsStraight()) {
                drawSource(painter);
                return;
            }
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

// Not from inside the painting: disabling the effect repaints the piece.
void VantrelHudPaintCache::stepAsideWhileNested()
{
    QTimer::singleShot(0, this, [this] {
        if (isEnabled() && nestedEffectInside()) {
            setEnabled(false);
            _nestedCheck.start();
        }
    });
}
