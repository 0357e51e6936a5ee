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

VideoView::~VideoView()
{
    if (_renderer) {
        _renderer->setDisplaySize({});
    }
}

QSize VideoView::deviceSize() const
{
    const qreal ratio = devicePixelRatioF();
    return {qRound(width() * ratio), qRound(height() * ratio)};
}

void VideoView::tellDisplaySize()
{
    if (_renderer) {
        _renderer->setDisplaySize(deviceSize());
    }
}

void VideoView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    tellDisplaySize();
}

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
    // A move to a screen of another pixel ratio changes the device size without a resize.
    tellDisplaySize();
    QPainter painter(this);
    const QImage *frame = _renderer ? &_renderer->currentFrame() : nullptr;
    const qreal ratio = devicePixelRatioF();
    const QRect target = frame ? pictureRect(frame->size(), deviceSize()) : QRect();
    if (target.isEmpty()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // A moving picture needs no smooth filtering, and it costs the UI thread on every frame.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (ratio != 1.0) {
        painter.fillRect(rect(), Qt::black);
        painter.drawImage(QRectF(QPointF(target.topLeft()) / ratio, QSizeF(target.size()) / ratio), *frame);
        return;
    }
    // Black only beside the picture: each frame's pixels are written once.
    const QRegion bars = QRegion(rect()).subtracted(target);
    for (const QRect &bar : bars) {
        painter.fillRect(bar, Qt::black);
    }
    // A frame decoded at the view's size is copied as it is; one of another size (the first
    // after a resize) is scaled.
    if (target.size() == frame->size()) {
        painter.drawImage(target.topLeft(), *frame);
    } else {
        painter.drawImage(target, *frame);
    }
}

} // namespace webrtc
