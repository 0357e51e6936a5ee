#include "platform/webrtc/ui/video_view.h"

#include "platform/webrtc/video_renderer.h"

#include <QPainter>

namespace webrtc {

VideoView::VideoView(std::shared_ptr<VideoRenderer> renderer, QWidget *parent)
    : QWidget(parent), _renderer(std::move(renderer))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (_renderer) {
        _frames = _renderer->listenFrame([this] { update(); });
    }
}

VideoView::~VideoView() = default;

QRect VideoView::pictureRect(QSize frame, QSize view)
{
    if (frame.isEmpty() || view.isEmpty()) {
        return {};
    }
    const QSize fitted = frame.scaled(view, Qt::KeepAspectRatio);
    return {QPoint((view.width() - fitted.width()) / 2, (view.height() - fitted.height()) / 2), fitted};
}

void VideoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!_renderer) {
        return;
    }
    const QImage &frame = _renderer->currentFrame();
    const QRect target = pictureRect(frame.size(), size());
    if (!target.isEmpty()) {
        // A moving picture needs no smooth filtering, and it costs the UI thread on every frame.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, frame);
    }
}

} // namespace webrtc
