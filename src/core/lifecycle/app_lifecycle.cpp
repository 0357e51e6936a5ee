/*
 * Reduces Qt's application state and the windows on the desktop to one lifecycle state, and
 * signals when it changes. The free functions compute the state afresh on each call, while
 * AppLifecycleWatch keeps the last result. Its Qt connections lead to sync(), which first connects
 * windows that have appeared since, then recomputes and compares.
 */
#include "core/lifecycle/app_lifecycle.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

namespace {

QGuiApplication *guiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance());
}

bool shownOnDesktop(const QWindow *window)
{
    // windowStates() is a set of flags, so a window minimised while maximised is still recognised.
    return window->isVisible() && !(window->windowStates() & Qt::WindowMinimized);
}

// The application's own windows: top-level windows of type window (no tooltips, popups or menus).
bool isApplicationWindow(const QWindow *window)
{
    const Qt::WindowType type = window->type();
    return type == Qt::Window || type == Qt::Dialog;
}

// One shown window is enough for true. Otherwise a window that has a platform handle but is hidden
// or minimised makes the result false.
bool anyWindowShown()
{
    bool any = false;
    for (const QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!isApplicationWindow(window)) {
            continue;
        }
        if (shownOnDesktop(window)) {
            return true;
        }
        // A window that was never shown (its widget is still being built) says nothing yet.
        any = any || window->handle() != nullptr;
    }
    return !any;
}

} // namespace

QString appLifecycleName(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::resumed: return QStringLiteral("resumed");
    case AppLifecycleState::inactive: return QStringLiteral("inactive");
    case AppLifecycleState::hidden: return QStringLiteral("hidden");
    case AppLifecycleState::paused: return QStringLiteral("paused");
    case AppLifecycleState::detached: return QStringLiteral("detached");
    }
    return QStringLiteral("resumed");
}

AppLifecycleState appLifecycleStateOf(Qt::ApplicationState state, bool windowShown)
{
    switch (state) {
    case Qt::ApplicationActive: return AppLifecycleState::resumed;
    // Only the inactive case looks at the windows: an active application is resumed even with
    // every window minimised.
    case Qt::ApplicationInactive: return windowShown ? AppLifecycleState::resumed : AppLifecycleState::hidden;
    case Qt::ApplicationHidden: return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended: return AppLifecycleState::paused;
    }
    return AppLifecycleState::resumed;
}

AppLifecycleState currentAppLifecycleState()
{
    if (!guiApplication()) {
        return AppLifecycleState::resumed;
    }
    return appLifecycleStateOf(QGuiApplication::applicationState(), anyWindowShown());
}

AppLifecycleWatch::AppLifecycleWatch(QObject *parent) : QObject(parent)
{
    // Set without a signal, so a listener must read state() for the starting value.
    _state = currentAppLifecycleState();
    if (QGuiApplication *application = guiApplication()) {
        connect(application, &QGuiApplication::applicationStateChanged, this, &AppLifecycleWatch::sync);
        // A focus change also gives sync() the occasion to find windows created after this
        // constructor ran.
        connect(application, &QGuiApplication::focusWindowChanged, this, &AppLifecycleWatch::sync);
        followWindows();
    }
}

void AppLifecycleWatch::followWindows()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!isApplicationWindow(window) || _followed.contains(window)) {
            continue;
        }
        _followed.insert(window);
        connect(window, &QWindow::windowStateChanged, this, &AppLifecycleWatch::sync);
        connect(window, &QWindow::visibleChanged, this, &AppLifecycleWatch::sync);
        connect(window, &QObject::destroyed, this, [this, window] {
            // The pointer serves only as a key here; removing it lets a later window at the same
            // address be connected.
            _followed.remove(window);
            sync();
        });
    }
}

void AppLifecycleWatch::sync()
{
    followWindows();
    const AppLifecycleState next = currentAppLifecycleState();
    if (next != _state) {
        // Stored before the signal, so handlers that read state() see the new value.
        _state = next;
        emit changed(next);
    }
}
