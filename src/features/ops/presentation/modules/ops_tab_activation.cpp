#include "features/ops/presentation/modules/ops_tab_activation.h"

#include "features/ops/presentation/views/ops_navigation_layout.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>

namespace {

// A console on screen keeps polling while another window has the focus (inactive, as a freshly
// started client is before any lifecycle event); only a hidden or suspended client stops.
bool isResumed(Qt::ApplicationState state)
{
    return state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
}

} // namespace

OpsTabActivation::OpsTabActivation(QWidget *tab, Dependencies dependencies)
    : QObject(tab), _tab(tab), _dependencies(std::move(dependencies))
{
    _resumed = isResumed(QGuiApplication::applicationState());
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState next) { setApplicationState(next); });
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
    if (!_resumed || !_tab->isVisible() || !_navigation || _navigation->selected() != _dependencies.tabIndex)
        return false;
    return !_dependencies.routeIsCurrent || _dependencies.routeIsCurrent();
}

void OpsTabActivation::setApplicationState(Qt::ApplicationState state)
{
    _resumed = isResumed(state);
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
    disconnect(_navigationConnection);
    _navigation = found;
    if (found)
        _navigationConnection = connect(found, &OpsNavigationLayout::selectionChanged, this, [this] { queueSync(); });
}

bool OpsTabActivation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _tab) {
        switch (event->type()) {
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
