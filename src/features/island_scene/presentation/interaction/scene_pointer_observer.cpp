/*
 * Watches the events of the whole application and turns touch, mouse and tablet input into press,
 * release and touch-cancel callbacks. The filter returns false in every case, so normal delivery
 * goes on behind it. kindOf names the device behind each press, while releases are reported for
 * touch points alone. A callback may be left empty, as each is tested before it is called. An
 * application object must exist before an observer is constructed.
 */
#include "features/island_scene/presentation/interaction/scene_pointer_observer.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QTouchEvent>

namespace {

SceneWorldPointerKind kindOf(const QPointerEvent &event)
{
    const QPointingDevice *device = event.pointingDevice();
    // An event without a device counts as the mouse, so the stylus case can read `device` without
    // a null check of its own.
    switch (device ? device->type() : QInputDevice::DeviceType::Mouse) {
    case QInputDevice::DeviceType::TouchScreen: return SceneWorldPointerKind::touch;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
        return device->pointerType() == QPointingDevice::PointerType::Eraser ? SceneWorldPointerKind::invertedStylus
                                                                              : SceneWorldPointerKind::stylus;
    default: return SceneWorldPointerKind::mouse;
    }
}

} // namespace

ScenePointerObserver::ScenePointerObserver(Callbacks callbacks, QObject *parent)
    : QObject(parent), _callbacks(std::move(callbacks))
{
    QCoreApplication::instance()->installEventFilter(this);
}

ScenePointerObserver::~ScenePointerObserver()
{
    // The instance is null once the application object is gone; an observer that outlives it has
    // nothing left to remove.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

bool ScenePointerObserver::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        // The window's copy is the one the window system sent; the widgets' copies that follow
        // (one for each widget the event propagates through) are the same touch again.
        if (!watched->isWindowType()) {
            break;
        }
        const auto *touch = static_cast<QTouchEvent *>(event);
        // One event carries several points: when a second finger lands beside a resting one, the
        // update holds a stationary point and a pressed one, and only the pressed one is reported.
        for (const QEventPoint &point : touch->points()) {
            if (point.state() == QEventPoint::Pressed && _callbacks.onPress) {
                _callbacks.onPress(point.id(), kindOf(*touch));
            } else if (point.state() == QEventPoint::Released && _callbacks.onRelease) {
                _callbacks.onRelease(point.id());
            }
        }
        break;
    }
    case QEvent::TouchCancel:
        if (watched->isWindowType() && _callbacks.onTouchCancel) {
            _callbacks.onTouchCancel();
        }
        break;
    case QEvent::MouseButtonPress:
    // For a widget, the second press of a double click arrives as this type, so both types lead to
    // the same code.
    case QEvent::MouseButtonDblClick: {
        // A press Qt made from a touch was counted as that touch.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->source() == Qt::MouseEventNotSynthesized && _callbacks.onPress) {
            _callbacks.onPress(mousePointer, kindOf(*mouse));
        }
        break;
    }
    case QEvent::TabletPress:
        if (_callbacks.onPress) {
            _callbacks.onPress(mousePointer, kindOf(*static_cast<QTabletEvent *>(event)));
        }
        break;
    default: break;
    }
    return false;
}
