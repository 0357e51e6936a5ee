/*
 * Hosts a game in a widget: it passes on the size, lends its painter for each frame and turns
 * short left-button presses into taps. setGame() controls the attachment and is also used by the
 * destructor, so a game still held is detached before the view goes. The view does not own the
 * game, and gameDestroyed() clears the pointer when the game goes first.
 */
#include "features/island_scene/presentation/game/scene_game_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>

namespace {

// A press that moved further than this before its release was a drag, not a tap.
constexpr double tapSlop = 18.0;

ScenePointerDeviceKind deviceKind(const QPointingDevice *device)
{
    if (!device) {
        return ScenePointerDeviceKind::unknown;
    }
    switch (device->type()) {
    case QInputDevice::DeviceType::Mouse: return ScenePointerDeviceKind::mouse;
    case QInputDevice::DeviceType::TouchScreen: return ScenePointerDeviceKind::touch;
    case QInputDevice::DeviceType::TouchPad: return ScenePointerDeviceKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
        // A pen's two ends share one device type, so the pointer type tells the eraser from the
        // tip.
        return device->pointerType() == QPointingDevice::PointerType::Eraser ? ScenePointerDeviceKind::invertedStylus
                                                                              : ScenePointerDeviceKind::stylus;
    default: break;
    }
    return ScenePointerDeviceKind::unknown;
}

} // namespace

SceneGameView::SceneGameView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

SceneGameView::~SceneGameView()
{
    setGame(nullptr);
}

void SceneGameView::setGame(SceneGame *game)
{
    if (game == _game) {
        return;
    }
    if (_game) {
        // The pointer is cleared before detach(), so a call back into the view during it finds no
        // game.
        std::exchange(_game, nullptr)->detach();
    }
    _game = game;
    if (_game) {
        // Sized before it is attached, so the game already knows its canvas when attaching sets it
        // to work.
        _game->resize(QSizeF(size()));
        _game->attach(this);
        update();
    }
}

void SceneGameView::gameDestroyed(SceneGame *game)
{
    // A notice from a game that has since been replaced must not clear the current one.
    if (_game == game) {
        _game = nullptr;
    }
}

void SceneGameView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!_game) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    _game->renderFrame(painter);
}

void SceneGameView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_game) {
        _game->resize(QSizeF(size()));
    }
}

void SceneGameView::mousePressEvent(QMouseEvent *event)
{
    // Pressing another button drops a pending tap. Accepting the press keeps it from passing to
    // the parent widget.
    _pressAt = event->button() == Qt::LeftButton ? std::optional<QPointF>(event->position()) : std::nullopt;
    event->accept();
}

void SceneGameView::mouseReleaseEvent(QMouseEvent *event)
{
    const std::optional<QPointF> pressAt = std::exchange(_pressAt, std::nullopt);
    if (!_game || event->button() != Qt::LeftButton || !pressAt) {
        return;
    }
    const QPointF travel = event->position() - *pressAt;
    // Manhattan length adds both axes: 10 across and 9 down make 19 and count as a drag, while
    // exactly 18 is still a tap.
    if (travel.manhattanLength() > tapSlop) {
        return;
    }
    _game->dispatchTapUp({event->position(), deviceKind(event->pointingDevice())});
    event->accept();
}
