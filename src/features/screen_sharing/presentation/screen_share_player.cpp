/*
 * Keeps up to two video views in step with the controller's renderers. Each changed signal runs
 * rebuild, which replaces only a view whose renderer differs and then stretches both views over
 * the widget. Resizing repeats just that last step, and the widget itself paints the black behind
 * them.
 */
#include "features/screen_sharing/presentation/screen_share_player.h"

#include "features/screen_sharing/controllers/screen_share_controller.h"
#include "platform/webrtc/ui/video_view.h"

#include <QPainter>

ScreenSharePlayer::ScreenSharePlayer(std::shared_ptr<ScreenShareController> controller, QWidget *parent)
    : QWidget(parent), _controller(std::move(controller))
{
    setObjectName(QStringLiteral("screening-player-surface"));
    // Qt skips erasing the background for this attribute, so paintEvent has to cover the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(_controller.get(), &ScreenShareController::changed, this, &ScreenSharePlayer::rebuild);
    rebuild();
}

ScreenSharePlayer::~ScreenSharePlayer() = default;

void ScreenSharePlayer::rebuild()
{
    const auto renderer = _controller->renderer();
    // Comparing renderers keeps the existing view through unrelated controller changes. With no
    // renderer, the old view is deleted and the pointer stays null.
    if (!_view || _view->renderer() != renderer) {
        delete _view;
        _view = renderer ? new webrtc::VideoView(renderer, this) : nullptr;
        if (_view) {
            _view->setObjectName(QStringLiteral("screening-player-video"));
            _view->show();
        }
    }
    const auto handoff = _controller->hasRuntime() ? _controller->handoffRenderer() : nullptr;
    if (!_handoffView || _handoffView->renderer() != handoff) {
        delete _handoffView;
        _handoffView = handoff ? new webrtc::VideoView(handoff, this) : nullptr;
        if (_handoffView) {
            _handoffView->setObjectName(QStringLiteral("screening-player-handoff"));
            _handoffView->show();
            _handoffView->raise();
        }
    }
    place();
}

void ScreenSharePlayer::place()
{
    // No layout manages these children, so both need their geometry set here, including a view
    // just created by rebuild.
    for (webrtc::VideoView *view : {_view.data(), _handoffView.data()}) {
        if (view) {
            view->setGeometry(rect());
        }
    }
}

void ScreenSharePlayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void ScreenSharePlayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}
