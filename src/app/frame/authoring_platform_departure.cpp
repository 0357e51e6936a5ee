/*
 * Turns closing the window into a question that can be answered no. The event filter holds the
 * close event and asks the observer, which first obtains and spends a departure permit and then
 * awaits the shutdown of the runtime services. Only after a yes does the filter let a second close
 * through and call the quit function. Since the window, guard, observer and filter can go away
 * during a wait, each coroutine checks what it still needs after resuming.
 */
#include "app/frame/authoring_platform_departure.h"

#include "app/frame/authoring_departure_dialog.h"
#include "base/async/outcome.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator.h"
#include "base/log/safe_debug_log.h"

#include <QCloseEvent>

QCoro::Task<bool> requestAuthoringApplicationExit(QPointer<AuthoringDepartureGuard> guard, QPointer<QWidget> context)
{
    if (!guard || !guard->reason()) {
        co_return true;
    }
    if (!context) {
        co_return false;
    }
    const QString from = QStringLiteral("application-close");
    const QString to = QStringLiteral("application-exit");
    const AuthoringPermitAnswer permit =
        co_await guard->request(authoringDepartureDialogDecision(context, guard), from, to);
    // The permit is spent here, with the same two route texts it was requested for; a guard
    // invalidated since the answer makes consume() return false.
    co_return permit && guard && context && guard->consume(*permit, from, to);
}

AuthoringPlatformExitObserver::AuthoringPlatformExitObserver(std::shared_ptr<ClientRuntimeShutdownCoordinator> shutdown,
                                                             std::function<QWidget *()> contextSource,
                                                             std::function<AuthoringDepartureGuard *()> guardSource,
                                                             QObject *parent)
    : QObject(parent)
    , _shutdown(std::move(shutdown))
    , _contextSource(std::move(contextSource))
    , _guardSource(std::move(guardSource))
{
}

QCoro::Task<bool> AuthoringPlatformExitObserver::didRequestAppExit()
{
    QPointer<AuthoringPlatformExitObserver> self(this);
    if (_disposed) {
        co_return false;
    }
    const auto steps = [this, self]() -> QCoro::Task<bool> {
        const bool agreed = co_await requestAuthoringApplicationExit(_guardSource ? _guardSource() : nullptr,
                                                                     _contextSource ? _contextSource() : nullptr);
        // The self test comes first because _disposed cannot be read once the observer is
        // destroyed. A no ends here, before any service is shut down.
        if (!self || _disposed || !agreed) {
            co_return false;
        }
        // The local copy keeps the coordinator alive through the wait, even if the observer is
        // destroyed meanwhile.
        auto shutdown = _shutdown;
        co_await shutdown->shutdownForApplicationExit();
        co_return static_cast<bool>(self) && !_disposed;
    };
    const auto outcome = co_await async::attempt(async::invokeTask(steps));
    if (outcome.failed()) {
        safeDebugLog("application-exit", outcome.error());
        co_return false;
    }
    co_return outcome.value();
}

namespace {

class ExitRequestFilter final : public QObject {
public:
    ExitRequestFilter(QWidget *window, std::shared_ptr<AuthoringPlatformExitObserver> observer, std::function<void()> quit)
        : QObject(window), _window(window), _observer(std::move(observer)), _quit(std::move(quit))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Once approved, the close event passes to the window as usual.
        if (watched != _window || event->type() != QEvent::Close || _approved) {
            return false;
        }
        // Ignoring the event keeps the window open, and returning true keeps the event from the
        // window's own handler. Further closes while a question is pending are held without asking
        // again.
        event->ignore();
        if (!_asking) {
            ask();
        }
        return true;
    }

private:
    QCoro::Task<void> ask()
    {
        QPointer<ExitRequestFilter> self(this);
        _asking = true;
        auto observer = _observer;
        const bool exit = co_await observer->didRequestAppExit();
        if (!self) {
            co_return;
        }
        // After a no, the next close asks again.
        _asking = false;
        if (exit) {
            // Set before close(), which sends a new close event through this filter; otherwise
            // that one would be held too.
            _approved = true;
            if (_window) {
                _window->close();
            }
            if (_quit) {
                _quit();
            }
        }
    }

    QPointer<QWidget> _window;
    std::shared_ptr<AuthoringPlatformExitObserver> _observer;
    std::function<void()> _quit;
    bool _asking = false;
    bool _approved = false;
};

} // namespace

std::function<void()> bindAuthoringPlatformDeparture(QWidget *window, std::shared_ptr<AuthoringPlatformExitObserver> observer,
                                                     std::function<void()> quit)
{
    QPointer<ExitRequestFilter> filter = new ExitRequestFilter(window, observer, std::move(quit));
    window->installEventFilter(filter);
    // Disposing the observer first makes a pending question end in no. The filter is a child of
    // the window, so it may already be gone with it.
    return [filter, observer] {
        observer->dispose();
        if (filter) {
            filter->deleteLater();
        }
    };
}
