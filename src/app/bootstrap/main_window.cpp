/*
 * Gives the window its title, icon and sizes, and turns the first paint or update request handled
 * while it is visible into one signal.
 */
#include "app/bootstrap/main_window.h"

#include "design/widgets/vantrel_app_icon.h"

#include <QEvent>
#include <QTimer>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("汀澜屿 Vantrel"));
    setWindowIcon(VantrelAppIcon::icon());
    resize(1280, 800);
    setMinimumSize(960, 600);
}

bool MainWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) {
        // The flag is set before the timer fires, so further paints in between queue no second
        // signal.
        if (!_firstFrameReported && isVisible()) {
            _firstFrameReported = true;
            // Reported after the paint has finished, from the event loop.
            QTimer::singleShot(0, this, &MainWindow::firstFramePainted);
        }
    }
    return handled;
}
