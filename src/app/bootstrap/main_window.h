#pragma once

#include <QMainWindow>

// The one top-level window of the client. Routed pages are placed in it by the router.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

signals:
    // Emitted once, after the first frame of the window has been painted.
    void firstFramePainted();

protected:
    bool event(QEvent *event) override;

private:
    bool _firstFrameReported = false;
};
