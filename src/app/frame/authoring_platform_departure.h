#pragma once

#include "app/frame/authoring_departure_guard.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class ClientRuntimeShutdownCoordinator;

// Yes when there is no guard or nothing to ask about; no without a mounted context; otherwise
// whether the dialog's permit ("application-close" to "application-exit") could be consumed.
[[nodiscard]] QCoro::Task<bool> requestAuthoringApplicationExit(QPointer<AuthoringDepartureGuard> guard,
                                                                QPointer<QWidget> context);

// Consulted on every application exit request: the departure guard first, then the strict
// shutdown of the runtime services. The exit goes ahead only when both agree.
class AuthoringPlatformExitObserver final : public QObject {
    Q_OBJECT
public:
    AuthoringPlatformExitObserver(std::shared_ptr<ClientRuntimeShutdownCoordinator> shutdown,
                                  std::function<QWidget *()> contextSource,
                                  std::function<AuthoringDepartureGuard *()> guardSource, QObject *parent = nullptr);

    // True: exit; false: cancel (also on any error, a failed shutdown included).
    [[nodiscard]] QCoro::Task<bool> didRequestAppExit();
    void dispose() { _disposed = true; }

private:
    std::shared_ptr<ClientRuntimeShutdownCoordinator> _shutdown;
    std::function<QWidget *()> _contextSource;
    std::function<AuthoringDepartureGuard *()> _guardSource;
    bool _disposed = false;
};

// Makes closing `window` a cancelable exit request: the close is held, the observer asked, and
// the window closed for real (quitting the application) only when it agrees. Returns the unbind
// function.
std::function<void()> bindAuthoringPlatformDeparture(QWidget *window, std::shared_ptr<AuthoringPlatformExitObserver> observer,
                                                     std::function<void()> quit);
