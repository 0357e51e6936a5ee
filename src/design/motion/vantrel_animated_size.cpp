/*
 * A height animation drives setFixedHeight, so surrounding layouts follow the box step by step
 * while the child already has its final height. The presence widget puts such a box in a layout
 * and adds an entrance: setChild swaps the child, which starts the height change, then attaches an
 * effect that the entrance animation drives and finally removes.
 */
#include "design/motion/vantrel_animated_size.h"

#include "design/motion/scale_opacity_effect.h"
#include "design/motion/vantrel_curves.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {
constexpr double kPresenceStartScale = 0.96;
}

VantrelAnimatedSize::VantrelAnimatedSize(int durationMs, QWidget *parent)
    : QWidget(parent)
    , _durationMs(durationMs)
{
    _height.setEasingCurve(VantrelCurves::size());
    connect(&_height, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        setFixedHeight(v.toInt());
    });
}

void VantrelAnimatedSize::setChild(QWidget *child)
{
    // The old child is deleted first, so the widget already held must not be passed in again.
    delete _child.data();
    _child = child;
    if (child != nullptr) {
        child->setParent(this);
        child->installEventFilter(this);
        child->show();
    }
    updateSize();
}

QSize VantrelAnimatedSize::sizeHint() const
{
    return {_child ? _child->sizeHint().width() : 0, height()};
}

// The target is the child's height for this width or its hint, held to its minimum and maximum: a
// hint of 30 with a minimum of 48 gives 48. No child gives 0.
void VantrelAnimatedSize::updateSize()
{
    int target = 0;
    if (_child) {
        const int preferred = _child->hasHeightForWidth() && width() > 0 ? _child->heightForWidth(width())
                                                                         : _child->sizeHint().height();
        target = std::clamp(std::max(preferred, _child->minimumHeight()), 0, _child->maximumHeight());
    }
    if (target == _target && height() == target) {
        return;
    }
    _target = target;
    _height.stop();
    const int ms = VantrelMotion::duration(this, _durationMs);
    // A hidden box jumps to its height, as nobody would see the change.
    if (ms == 0 || !isVisible()) {
        setFixedHeight(target);
        return;
    }
    _height.setStartValue(height());
    _height.setEndValue(target);
    _height.setDuration(ms);
    _height.start();
}

bool VantrelAnimatedSize::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _child && event->type() == QEvent::LayoutRequest) {
        updateSize();
    }
    return QWidget::eventFilter(watched, event);
}

void VantrelAnimatedSize::resizeEvent(QResizeEvent *event)
{
    // Top centre, at the child's own height; what exceeds the box during a change is clipped.
    if (_child) {
        const int childWidth = std::min(width(), std::max(_child->minimumWidth(), width()));
        // The child gets the target height, not the current one, so it isn't laid out anew at each
        // step. With the box at 60 on its way to 200, the child's lower 140 px are clipped.
        const int childHeight = std::max(_target, 0);
        _child->setGeometry((width() - childWidth) / 2, 0, childWidth, childHeight);
    }
    QWidget::resizeEvent(event);
}

VantrelAnimatedPresence::VantrelAnimatedPresence(QWidget *parent)
    : QWidget(parent)
    , _size(new VantrelAnimatedSize(durationMs, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_size);
    _entrance.setStartValue(0.0);
    _entrance.setEndValue(1.0);
    _entrance.setEasingCurve(VantrelCurves::emphasisedEntrance());
    connect(&_entrance, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (_effect) {
            const double value = v.toDouble();
            _effect->setOpacity(value);
            _effect->setScale(kPresenceStartScale + (1 - kPresenceStartScale) * value);
        }
    });
    // Removing the effect deletes it and clears _effect, and the child then paints without the
    // detour through a pixmap.
    connect(&_entrance, &QVariantAnimation::finished, this, [this] {
        if (_effect && _size->child()) {
            _size->child()->setGraphicsEffect(nullptr);
        }
    });
}

void VantrelAnimatedPresence::setChild(QWidget *child, const QString &key)
{
    // _hasChild lets the first call through even when its key is empty, like the initial _key.
    if (_hasChild && key == _key) {
        delete child;
        return;
    }
    _hasChild = true;
    _key = key;
    // The old entrance stops before its child and effect are deleted, so it can't drive the new
    // child.
    _entrance.stop();
    _size->setChild(child);
    ++_entrances;
    const int ms = VantrelMotion::duration(this, durationMs);
    if (ms == 0 || child == nullptr) {
        return;
    }
    auto *effect = new ScaleOpacityEffect(child);
    effect->setAnchor(Qt::AlignTop | Qt::AlignHCenter);
    // Start values are set before the effect is attached, so the child doesn't flash at full
    // opacity. Halfway, at 0.5, the scale is 0.98.
    effect->setOpacity(0);
    effect->setScale(kPresenceStartScale);
    child->setGraphicsEffect(effect);
    _effect = effect;
    _entrance.setDuration(ms);
    _entrance.start();
}
