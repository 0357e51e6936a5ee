#include "platform/webrtc/ui/video_view.h"

#include "platform/webrtc/video_renderer.h"

#include <QPainter>
#include <QRegion>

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
    const QImage *frame = _renderer ? &_renderer->currentFrame() : nullptr;
    const QRect target = frame ? pictureRect(frame->size(), size()) : QRect();
    if (target.isEmpty()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Black only beside the picture: each frame's pixels are written once.
    const QRegion bars = QRegion(rect()).subtracted(target);
    for (const QRect &bar : bars) {
        painter.fillRect(bar, Qt::black);
    }
    // A moving picture needs no smooth filtering, and it costs the UI thread on every frame.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (target.size() == frame->size()) {
        painter.drawImage(target.topLeft(), *frame);
    } else {
        painter.drawImage(target, *frame);
    }
}

} // namespace webrtc
