#include "design/pointer/pointer_input_exclusion.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <utility>

PointerInputExclusion::PointerInputExclusion(QWidget *child, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child != nullptr) {
        layout->addWidget(child);
    }
}

// Accepting what the children leave stops the event here: nothing behind or above sees it.
void PointerInputExclusion::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void PointerInputExclusion::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void PointerInputExclusion::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void PointerInputExclusion::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

ExclusionAwareListener::ExclusionAwareListener(Options options, QWidget *parent)
    : QWidget(parent)
    , _options(std::move(options))
{
    setMouseTracking(static_cast<bool>(_options.onHover));
    // The listener sees its subtree's events as they are delivered, before the targets; it
    // returns false for every one, so the targets still handle them.
    qApp->installEventFilter(this);
}

ExclusionAwareListener::~ExclusionAwareListener()
{
    qApp->removeEventFilter(this);
}

bool ExclusionAwareListener::isExcluded(const QWidget *target) const
{
    if (target == nullptr || !isAncestorOf(target)) {
        return false; // only marks below this listener count
    }
    for (const QWidget *w = target; w != nullptr && w != this; w = w->parentWidget()) {
        if (qobject_cast<const PointerInputExclusion *>(w) != nullptr) {
            return true;
        }
    }
    return false;
}

void ExclusionAwareListener::cancelDrag()
{
    if (!_dragging) {
        return;
    }
    _dragging = false;
    const bool excluded = std::exchange(_dragExcluded, false);
    if (!excluded && _options.onCancel) {
        _options.onCancel(PointerEventInfo{QEvent::TouchCancel, _dragPosition, Qt::NoButton, QPointF()});
    }
}

bool ExclusionAwareListener::interruptsDrag(QObject *watched, QEvent::Type type) const
{
    switch (type) {
    case QEvent::WindowBlocked:     // a modal dialog opened over the drag
    case QEvent::WindowDeactivate:  // another window took the pointer and the keys
        return watched == window();
    case QEvent::Hide:
    case QEvent::EnabledChange:
        return watched == this || (watched->isWidgetType() && static_cast<QWidget *>(watched)->isAncestorOf(this));
    case QEvent::UngrabMouse:
        return watched->isWidgetType() && (watched == this || isAncestorOf(static_cast<QWidget *>(watched)));
    default:
        return false;
    }
}

bool ExclusionAwareListener::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (_dragging && interruptsDrag(watched, type)) {
        cancelDrag();
        return false;
    }
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
                       || type == QEvent::MouseMove || type == QEvent::MouseButtonDblClick;
    if ((!mouse && type != QEvent::Wheel) || !watched->isWidgetType()) {
        return false;
    }
    auto *target = static_cast<QWidget *>(watched);
    auto *pointer = static_cast<QSinglePointEvent *>(event);
    // An event a child ignores is delivered again to its parents; act on its first delivery.
    const Delivery delivery{type, pointer->timestamp(), pointer->globalPosition()};
    if (delivery.type == _last.type && delivery.timestamp == _last.timestamp
        && delivery.globalPosition == _last.globalPosition) {
        return false;
    }
    if (target != this && !isAncestorOf(target)) {
        // A press or release first delivered outside the subtree ends a drag begun inside it:
        // its release went elsewhere (a modal opened mid-drag, a grab moved away).
        if (_dragging && (type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonPress
                          || type == QEvent::MouseButtonDblClick)) {
            cancelDrag();
        }
        return false;
    }
    _last = delivery;

    if (target == this && _options.behavior == PointerHitBehavior::deferToChild && !_dragging) {
        return false;
    }
    const PointerEventInfo info{type, mapFromGlobal(pointer->globalPosition()), pointer->buttons(),
                                type == QEvent::Wheel ? QPointF(static_cast<QWheelEvent *>(event)->angleDelta())
                                                      : QPointF()};
    if (type != QEvent::Wheel) {
        _dragPosition = info.position;
    }
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        if (!_dragging) {
            _dragExcluded = isExcluded(target);
        }
        _dragging = true;
        if (!_dragExcluded && _options.onDown) {
            _options.onDown(info);
        }
        return false;
    }
    if (type == QEvent::MouseButtonRelease) {
        const bool excluded = _dragging ? _dragExcluded : isExcluded(target);
        if (pointer->buttons() == Qt::NoButton) {
            _dragging = false;
        }
        if (!excluded && _options.onUp) {
            _options.onUp(info);
        }
        return false;
    }
    if (type == QEvent::MouseMove) {
        const bool excluded = _dragging ? _dragExcluded : isExcluded(target);
        if (excluded) {
            return false;
        }
        if (_dragging && _options.onMove) {
            _options.onMove(info);
        } else if (!_dragging && _options.onHover) {
            _options.onHover(info);
        }
        return false;
    }
    if (!isExcluded(target) && _options.onSignal) {
        _options.onSignal(info);
    }
    return false;
}
