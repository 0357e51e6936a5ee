#pragma once

#include "platform/webrtc/ui/video_view.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class ScreenShareController;

// The shared video: a black box filled by the view of the controller's renderer and, while a
// previous route's last frame is held over a handoff, the view of that renderer on top. Each view
// belongs to its renderer, so a new renderer gets a new view.
class ScreenSharePlayer final : public QWidget {
    Q_OBJECT

public:
    explicit ScreenSharePlayer(std::shared_ptr<ScreenShareController> controller, QWidget *parent = nullptr);
    ~ScreenSharePlayer() override;

    [[nodiscard]] webrtc::VideoView *view() const { return _view; }
    [[nodiscard]] webrtc::VideoView *handoffView() const { return _handoffView; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void place();

    std::shared_ptr<ScreenShareController> _controller;
    QPointer<webrtc::VideoView> _view;
    QPointer<webrtc::VideoView> _handoffView;
};
