/*
 * Holds an arrived traveller's destination view and tells the travel controller when it may be
 * revealed. On the next event loop turn after mounting, the gate acknowledges the route. Signals
 * from travel, scene and page, plus the content's callbacks, all lead to one check, which queues a
 * reveal once the destination is ready or has ended in a terminal state. Going back by key or
 * mouse runs a coroutine that may first ask for a departure permit, then settles the travel state
 * and opens the map. Deferred work holds the gate through a guarded pointer, because it may be
 * destroyed in between.
 */
#include "features/islands/presentation/island_travel_destination_gate.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

IslandTravelDestinationGate::IslandTravelDestinationGate(IslandArrivalIntent intent,
                                                         std::shared_ptr<IslandTravelController> travel,
                                                         const Builder &builder, GoToMap goToMap,
                                                         Destination destination, QWidget *parent)
    : QWidget(parent), _intent(std::move(intent)), _travel(std::move(travel)), _destination(std::move(destination)),
      _goToMap(std::move(goToMap))
{
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<IslandTravelDestinationGate> self(this);
    const quint64 travelId = _intent.travelId;
    const QString destinationId = _intent.destinationIslandId;
    // Counts once, and only while the gate still holds the intent captured here, so a late call
    // for another trip changes nothing.
    const auto sceneLoaded = [self, travelId, destinationId] {
        if (!self || self->_intent.travelId != travelId || self->_intent.destinationIslandId != destinationId
            || self->_sceneLoaded) {
            return;
        }
        self->_sceneLoaded = true;
        self->scheduleReveal();
    };
    const auto settled = [self] {
        if (self) {
            self->scheduleReveal();
        }
    };
    if (_travel) {
        connect(_travel.get(), &IslandTravelController::changed, this, [this] { scheduleReveal(); });
    }
    if (_destination.scene) {
        connect(_destination.scene.get(), &IslandSceneController::changed, this, [this] { scheduleReveal(); });
    }
    if (_destination.watchPage) {
        _pageWatch = _destination.watchPage(settled);
    }
    // The content is built after the subscriptions, so changes it triggers while being built are
    // already heard. A builder may return null, which leaves the layout empty.
    if (QWidget *content = builder({.sceneLoaded = sceneLoaded, .terminal = settled})) {
        layout->addWidget(content);
    }
    scheduleAcknowledgement();
}

IslandTravelDestinationGate::~IslandTravelDestinationGate() = default;

void IslandTravelDestinationGate::scheduleAcknowledgement()
{
    // After the frame that mounts the destination route.
    QPointer<IslandTravelDestinationGate> self(this);
    const IslandArrivalIntent intent = _intent;
    QTimer::singleShot(0, this, [self, intent] {
        // The ids are compared again because the intent is captured now but used on a later turn.
        if (self && self->_travel && self->_intent.travelId == intent.travelId) {
            self->_travel->acknowledgeRoute(intent);
            self->scheduleReveal();
        }
    });
}

IslandArrivalPage IslandTravelDestinationGate::page() const
{
    // Without a page callback the destination counts as ready on the intended island, leaving the
    // scene checks to decide.
    if (!_destination.page) {
        return {.status = IslandArrivalPage::Status::ready, .islandId = _intent.destinationIslandId};
    }
    return _destination.page();
}

bool IslandTravelDestinationGate::travelAwaitsThisDestination() const
{
    if (!_travel) {
        return false;
    }
    const IslandTravelState &state = _travel->state();
    // Compares the route, not the travel id, so a retry between the same islands with a new id
    // still matches.
    return state.phase == IslandTravelPhase::awaitingDestination && state.sourceIslandId == _intent.sourceIslandId
           && state.destinationIslandId == _intent.destinationIslandId;
}

bool IslandTravelDestinationGate::canPresentTerminal() const
{
    // A terminal page needs no loaded scene, since it is shown in place of one.
    return page().status == IslandArrivalPage::Status::terminal && travelAwaitsThisDestination();
}

bool IslandTravelDestinationGate::canPresent() const
{
    // A normal reveal needs all of these: the content reported its scene loaded, travel waits for
    // this route, the page is ready on this island, and the scene controller holds this island's
    // bundle.
    if (!_sceneLoaded || !travelAwaitsThisDestination()) {
        return false;
    }
    const IslandArrivalPage shown = page();
    if (shown.status != IslandArrivalPage::Status::ready || shown.islandId != _intent.destinationIslandId) {
        return false;
    }
    if (!_destination.scene) {
        return false;
    }
    const IslandSceneState &scene = _destination.scene->state();
    // The bundle's own island id is checked too, as a ready scene may still be that of a different
    // island.
    return scene.status == IslandSceneStatus::ready && scene.bundle
           && scene.bundle->island.id == _intent.destinationIslandId;
}

void IslandTravelDestinationGate::scheduleReveal()
{
    // Both checks require a travel controller, so past this point it can be used without a null
    // test.
    if (!canPresentTerminal() && !canPresent()) {
        return;
    }
    // The reveal takes the state's travel id, so a retry that stays on this route still reveals.
    const quint64 travelId = _travel->state().travelId;
    // Several signals can arrive before the timer fires; the stored id folds them into one reveal
    // per travel id.
    if (_scheduledReveal == travelId) {
        return;
    }
    _scheduledReveal = travelId;
    QPointer<IslandTravelDestinationGate> self(this);
    QTimer::singleShot(0, this, [self, travelId] {
        if (!self) {
            return;
        }
        // The conditions are tested again because the state may have moved on since the timer was
        // queued.
        if ((self->canPresentTerminal() || self->canPresent()) && self->_travel->state().travelId == travelId) {
            self->_travel->beginReveal(travelId, self->_intent.destinationIslandId);
            // The arrived island takes the keyboard, so back reaches it (or its panels first).
            QWidget *focus = QApplication::focusWidget();
            // Focus that already sits on a widget inside the gate stays there.
            if (!focus || !self->isAncestorOf(focus)) {
                self->setFocus(Qt::OtherFocusReason);
            }
        } else {
            // Clearing the id lets a later change queue the reveal again; after a successful one
            // it stays, so the same trip is not revealed twice.
            self->_scheduledReveal.reset();
        }
    });
}

QCoro::Task<void> IslandTravelDestinationGate::returnToMap()
{
    // The flag swallows repeated back presses while an earlier request is still running.
    if (!_goToMap || _leaving) {
        co_return;
    }
    QPointer<IslandTravelDestinationGate> self(this);
    _leaving = true;
    // The ready home leaves only with the departure guard's permit, which the route change uses;
    // the loading and terminal pages go straight back.
    std::optional<IslandMapDepartureAuthorization> permit;
    if (page().status == IslandArrivalPage::Status::ready && _destination.requestMapDeparture) {
        const auto request = _destination.requestMapDeparture;
        const auto granted = co_await async::attempt(async::invokeTask(request, static_cast<QWidget *>(this)));
        // The gate may have been destroyed during the wait, so this check must come before any
        // member is touched.
        if (!self) {
            co_return;
        }
        if (granted.succeeded()) {
            permit = granted.value();
        }
        // Staying put covers a failed request, a missing permit and one that is no longer current.
        // A permit without an isCurrent callback counts as current.
        if (!permit || (permit->isCurrent && !permit->isCurrent())) {
            if (permit && permit->abandon) {
                permit->abandon();
            }
            // Reset on refusal, or later back presses would be ignored.
            _leaving = false;
            co_return;
        }
    }
    // Holds its own copy of the permit, so it can be checked again when the timer fires, after
    // this coroutine has ended.
    const auto canLeave = [permit] { return !permit || !permit->isCurrent || permit->isCurrent(); };
    // The controller is first asked to reconcile a route closed before its acknowledgement; only
    // when it returns false is the travel reset. Without a known source island neither happens.
    if (_travel && _intent.sourceIslandId
        && !_travel->reconcileRouteClosedBeforeAcknowledgement(_intent.travelId, *_intent.sourceIslandId,
                                                               _intent.destinationIslandId)) {
        _travel->reset();
    }
    // After the frame, so the reset reaches the veil before the route changes.
    QTimer::singleShot(0, this, [self, canLeave] {
        if (!self) {
            return;
        }
        self->_leaving = false;
        if (self->_goToMap && canLeave()) {
            // The island being left becomes the source for the map.
            self->_goToMap(IslandMapEntryIntent{.sourceIslandId = self->_intent.destinationIslandId});
        }
    });
}

void IslandTravelDestinationGate::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        // Accepting the event keeps it from reaching parent widgets, which could otherwise handle
        // the same back press again.
        event->accept();
        async::spawn(returnToMap());
        return;
    }
    QWidget::keyPressEvent(event);
}

void IslandTravelDestinationGate::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        event->accept();
        async::spawn(returnToMap());
        return;
    }
    QWidget::mousePressEvent(event);
}
