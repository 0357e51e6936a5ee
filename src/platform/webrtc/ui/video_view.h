#pragma once

#include "base/async/subscription.h"

#include <QWidget>

#include <memory>

namespace webrtc {

class VideoRenderer;

// Shows one renderer's picture scaled to fit inside the view with its aspect kept, on black. The
// renderer is told the view's size in device pixels, so that a remote picture comes decoded at the
// size it is painted at and is drawn without scaling. A view belongs to its renderer: a new
// renderer gets a new view.
class VideoView final : public QWidget {
public:
    explicit VideoView(std::shared_ptr<VideoRenderer> renderer, QWidget *parent = nullptr);
    ~VideoView() override;

    [[nodiscard]] const std::shared_ptr<VideoRenderer> &renderer() const { return _renderer; }
    // Where the picture lands in a view of that size; empty without a picture.
    [[nodiscard]] static QRect pictureRect(QSize frame, QSize view);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] QSize deviceSize() const;
    void tellDisplaySize();

    std::shared_ptr<VideoRenderer> _renderer;
    async::Subscription _frames;
};

} // namespace webrtc
