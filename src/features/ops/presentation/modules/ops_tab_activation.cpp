/*
 * Decides whether one navigation tab's module may be active and hands the answer to a callback.
 * Tab events, route changes and selection changes go through queueSync, which folds a burst into
 * one deferred syncNow, while application state changes call syncNow directly. Each syncNow first
 * looks up the enclosing navigation again, because isActive compares the tab's index with its
 * selection.
 */
#include "features/ops/presentation/modules/ops_tab_activation.h"

#include "core/lifecycle/app_lifecycle.h"
#include "features/ops/presentation/views/ops_navigation_layout.h"

#include <QEvent>
#include <QMetaObject>
#include <QWidget>

OpsTabActivation::OpsTabActivation(QWidget *tab, Dependencies dependencies)
    : QObject(tab), _tab(tab), _dependencies(std::move(dependencies))
{
    // A console on screen keeps polling while another window has the focus; only a minimised,
    // hidden or suspended client stops.
    auto *lifecycle = new AppLifecycleWatch(this);
    _resumed = lifecycle->resumed();
    connect(lifecycle, &AppLifecycleWatch::changed, this, [this](AppLifecycleState next) { setApplicationState(next); });
    if (_dependencies.watchRoute)
        _dependencies.watchRoute(this, [this] { queueSync(); });
    _tab->installEventFilter(this);
    queueSync();
}

OpsTabActivation::~OpsTabActivation()
{
    if (_dependencies.apply)
        _dependencies.apply(false);
}

bool OpsTabActivation::isActive() const
{
    // A navigation that was never found, or has since been destroyed and so cleared the QPointer,
    // counts as inactive.
    if (!_resumed || !_tab->isVisible() || !_navigation || _navigation->selected() != _dependencies.tabIndex)
        return false;
    return !_dependencies.routeIsCurrent || _dependencies.routeIsCurrent();
}

void OpsTabActivation::setApplicationState(AppLifecycleState state)
{
    _resumed = state == AppLifecycleState::resumed;
    syncNow();
}

void OpsTabActivation::queueSync()
{
    if (_syncQueued)
        return;
    _syncQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before syncNow, so a request made while apply runs queues another pass
            // instead of being dropped.
            _syncQueued = false;
            syncNow();
        },
        Qt::QueuedConnection);
}

void OpsTabActivation::syncNow()
{
    attachNavigation();
    if (_dependencies.apply)
        _dependencies.apply(isActive());
}

void OpsTabActivation::attachNavigation()
{
    OpsNavigationLayout *found = nullptr;
    for (QWidget *up = _tab->parentWidget(); up && !found; up = up->parentWidget())
        found = qobject_cast<OpsNavigationLayout *>(up);
    if (found == _navigation)
        return;
    // Dropped first, so selection changes in a navigation the tab has left no longer trigger a
    // sync.
    disconnect(_navigationConnection);
    _navigation = found;
    if (found)
        _navigationConnection = connect(found, &OpsNavigationLayout::selectionChanged, this, [this] { queueSync(); });
}

bool OpsTabActivation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _tab) {
        switch (event->type()) {
        // A new parent can put the tab under another navigation, so it needs a sync as much as
        // showing or hiding does.
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            queueSync();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
