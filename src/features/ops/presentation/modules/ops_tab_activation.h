#pragma once

// When a polling module of the console may poll: its position is the selected one of the
// enclosing navigation, the tab is shown, the application is in the foreground and the console
// page is the current route. Evaluated once per handled event (deferred), at once for a change
// of the application's state; `apply` gets the value every time (the receiver ignores repeats).

#include "core/lifecycle/app_lifecycle.h"

#include <QObject>
#include <QPointer>

#include <functional>

class OpsNavigationLayout;
class QWidget;

class OpsTabActivation final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        int tabIndex = 0;
        // Whether the console page is the current route; none counts as current.
        std::function<bool()> routeIsCurrent;
        // Calls back when the current route may have changed; the connection ends with `context`.
        std::function<void(QObject *context, std::function<void()>)> watchRoute;
        std::function<void(bool)> apply;
    };

    OpsTabActivation(QWidget *tab, Dependencies dependencies);
    ~OpsTabActivation() override;

    [[nodiscard]] bool isActive() const;
    // The application's lifecycle: resumed unless hidden or suspended; applied at once.
    void setApplicationState(AppLifecycleState state);
    void queueSync();
    void syncNow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attachNavigation();

    QWidget *_tab;
    Dependencies _dependencies;
    QPointer<OpsNavigationLayout> _navigation;
    QMetaObject::Connection _navigationConnection;
    bool _resumed = true;
    bool _syncQueued = false;
};
