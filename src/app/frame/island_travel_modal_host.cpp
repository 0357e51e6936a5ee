/*
 * Stacks a travel veil over the application's content and keeps both in step with the travel state
 * and the router. Each travel notification runs apply(), which shows the veil and disables or
 * enables the content, moving the keyboard focus along. Each router notification goes through
 * reconcileRoute(), which defers to one check of the settled route. If that route is not the
 * destination's while the travel depends on it, the travel is told that its route closed or is
 * reset.
 */
#include "app/frame/island_travel_modal_host.h"

#include <QApplication>
#include <QResizeEvent>

namespace {

// While revealing, the application below is usable again.
bool coversContent(IslandTravelModalHostPhase phase)
{
    return phase != IslandTravelModalHostPhase::idle && phase != IslandTravelModalHostPhase::revealing;
}

// The phases in which leaving the destination's route matters; in the others a route change is
// left alone.
bool followsRoute(IslandTravelModalHostPhase phase)
{
    return phase == IslandTravelModalHostPhase::committingRoute || phase == IslandTravelModalHostPhase::awaitingDestination ||
           phase == IslandTravelModalHostPhase::revealing || phase == IslandTravelModalHostPhase::recovery;
}

} // namespace

IslandTravelModalHost::IslandTravelModalHost(IslandTravelModalHostTravel travel, QWidget *content, QWidget *veil,
                                             IslandTravelModalHostRouter router,
                                             std::function<QString(const QString &)> islandRoute,
                                             async::Scheduler &scheduler, QWidget *parent)
    : QWidget(parent)
    , _travel(std::move(travel))
    , _islandRoute(std::move(islandRoute))
    , _scheduler(scheduler)
    , _content(new QWidget(this))
    , _veil(veil)
{
    // The layer, not the page itself, is disabled while covered, so the page keeps its own state.
    content->setParent(_content);
    // Setting a new parent hides a widget, so the content must be shown again. The veil needs no
    // such call, as apply() sets its visibility.
    content->show();
    _veil->setParent(this);
    _veil->raise();
    if (_travel.listen) {
        _travelConnection = _travel.listen(this, [this] { apply(); });
    }
    setRouter(std::move(router));
    apply();
}

IslandTravelModalHost::~IslandTravelModalHost()
{
    *_alive = false;
    QObject::disconnect(_travelConnection);
    QObject::disconnect(_routerConnection);
}

void IslandTravelModalHost::setRouter(IslandTravelModalHostRouter router)
{
    QObject::disconnect(_routerConnection);
    _router = std::move(router);
    // A check scheduled for the previous router finds another serial and leaves the route alone:
    // scheduled at 1, it does nothing more than clear its flag at 2.
    _routerSerial += 1;
    if (_router.listen) {
        _routerConnection = _router.listen(this, [this] { reconcileRoute(); });
    }
}

void IslandTravelModalHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QRect area(QPoint(0, 0), event->size());
    _content->setGeometry(area);
    // The content has no layout here, so its direct children are stretched to the full area by
    // hand.
    for (QWidget *child : _content->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        child->setGeometry(area);
    }
    _veil->setGeometry(area);
}

void IslandTravelModalHost::apply()
{
    // Without a state function the host behaves as idle. In the revealing phase the veil is still
    // shown while the content is already enabled.
    const IslandTravelModalHostPhase phase = _travel.state ? _travel.state().phase : IslandTravelModalHostPhase::idle;
    // The veil draws nothing while idle; hidden, it also lets the pointer through.
    _veil->setVisible(phase != IslandTravelModalHostPhase::idle);
    _veil->raise();
    setContentExcluded(coversContent(phase));
}

void IslandTravelModalHost::setContentExcluded(bool excluded)
{
    // Repeated notifications in the same state stop here, so the remembered focus is not
    // overwritten after it has moved to the veil.
    if (excluded == _contentExcluded) {
        return;
    }
    _contentExcluded = excluded;
    if (excluded) {
        // Read before the layer is disabled, because Qt takes the focus away from a widget that
        // becomes disabled. Focus outside the content is neither remembered nor moved.
        QWidget *focus = QApplication::focusWidget();
        _focusBeforeExclusion = focus && _content->isAncestorOf(focus) ? focus : nullptr;
        // A disabled layer takes no keyboard focus and reports its widgets as unavailable to
        // accessibility; the focus moves to the veil.
        _content->setEnabled(false);
        if (_focusBeforeExclusion) {
            _veil->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    // Enabled before the test below, since a widget inside a disabled layer reports itself as
    // disabled.
    _content->setEnabled(true);
    if (_focusBeforeExclusion && _focusBeforeExclusion->isEnabled() && _focusBeforeExclusion->isVisible()) {
        _focusBeforeExclusion->setFocus(Qt::OtherFocusReason);
    }
    _focusBeforeExclusion = nullptr;
}

void IslandTravelModalHost::reconcileRoute()
{
    if (_checkScheduled) {
        return;
    }
    _checkScheduled = true;
    // After the next frame the router has settled: several changes within one frame give one
    // check on the route it settled on.
    const quint64 routerSerial = _routerSerial;
    // The callback may run after the host is destroyed, so it tests this flag before touching any
    // member.
    std::weak_ptr<bool> alive = _alive;
    _checkTimer = _scheduler.after(async::Millis(0), [this, alive, routerSerial] {
        const auto lock = alive.lock();
        if (!lock || !*lock) {
            return;
        }
        _checkScheduled = false;
        if (routerSerial == _routerSerial) {
            reconcileSettledRoute();
        }
    });
    update();
}

void IslandTravelModalHost::reconcileSettledRoute()
{
    if (!_travel.state || !_router.matchedLocation) {
        return;
    }
    const IslandTravelModalHostState state = _travel.state();
    if (!followsRoute(state.phase) || !state.destinationIslandId) {
        return;
    }
    if (_router.matchedLocation() == _islandRoute(*state.destinationIslandId)) {
        return;
    }
    // The travel is not yet acknowledged in this phase, so it is told which source and destination
    // were involved. Without a source island nothing happens, and reset() is not called either.
    if (state.phase == IslandTravelModalHostPhase::committingRoute) {
        if (state.sourceIslandId && _travel.reconcileRouteClosedBeforeAcknowledgement) {
            _travel.reconcileRouteClosedBeforeAcknowledgement(state.travelId, *state.sourceIslandId,
                                                              *state.destinationIslandId);
        }
        return;
    }
    // In the other followed phases, such as awaitingDestination, a route that is not the
    // destination's ends the travel.
    if (_travel.reset) {
        _travel.reset();
    }
}
