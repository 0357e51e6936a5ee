#pragma once

// The application's lifecycle as the client's rules read it. On a desktop a window that merely
// lost the focus (the user clicked into another program) is still in the foreground; only a
// minimised or hidden window, or a suspended application, is in the background. Every part of the
// client that asks "is the application in the foreground" reads it through this one mapping.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QWindow;

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// "resumed", "inactive", "hidden", "paused" or "detached".
[[nodiscard]] QString appLifecycleName(AppLifecycleState state);

// The lifecycle state for Qt's application state and whether one of the application's windows is
// shown on the desktop (visible and not minimised). `windowShown` is true when the application
// has no window yet: it is about to show one.
[[nodiscard]] AppLifecycleState appLifecycleStateOf(Qt::ApplicationState state, bool windowShown);

// The mapping applied to the running application; resumed without a GUI application.
[[nodiscard]] AppLifecycleState currentAppLifecycleState();

// Follows the running application's lifecycle state and reports each change of it; a focus
// change between windows, or to another program, is no change. UI thread only.
class AppLifecycleWatch final : public QObject {
    Q_OBJECT
public:
    explicit AppLifecycleWatch(QObject *parent = nullptr);

    [[nodiscard]] AppLifecycleState state() const { return _state; }
    [[nodiscard]] bool resumed() const { return _state == AppLifecycleState::resumed; }

signals:
    void changed(AppLifecycleState state);

private:
    void sync();
    void followWindows();

    AppLifecycleState _state = AppLifecycleState::resumed;
    QSet<QWindow *> _followed;
};
