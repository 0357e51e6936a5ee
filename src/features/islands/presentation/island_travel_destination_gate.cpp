#include "features/islands/presentation/island_travel_destination_gate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

IslandTravelDestinationGate::IslandTravelDestinationGate(IslandArrivalIntent intent,
                                                         std::shared_ptr<IslandTravelController> travel,
                                                         const Builder &builder, GoToMap goToMap, QWidget *parent)
    : QWidget(parent), _intent(std::move(intent)), _travel(std::move(travel)), _goToMap(std::move(goToMap))
{
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<IslandTravelDestinationGate> self(this);
    const quint64 travelId = _intent.travelId;
    auto settle = [self, travelId](Ready ready) {
        if (!self || self->_intent.travelId != travelId || self->_ready != Ready::no) {
            return;
        }
        self->_ready = ready;
        self->scheduleReveal();
    };
    if (QWidget *content = builder({.sceneLoaded = [settle] { settle(Ready::scene); },
                                    .terminal = [settle] { settle(Ready::terminal); }})) {
        layout->addWidget(content);
    }
    if (_travel) {
        connect(_travel.get(), &IslandTravelController::changed, this, [this] { scheduleReveal(); });
    }
    scheduleAcknowledgement();
}

void IslandTravelDestinationGate::scheduleAcknowledgement()
{
    // After the frame that mounts the destination route.
    QPointer<IslandTravelDestinationGate> self(this);
    const IslandArrivalIntent intent = _intent;
    QTimer::singleShot(0, this, [self, intent] {
        if (self && self->_travel && self->_intent.travelId == intent.travelId) {
            self->_travel->acknowledgeRoute(intent);
            self->scheduleReveal();
        }
    });
}

bool IslandTravelDestinationGate::canPresent() const
{
    if (!_travel || _ready == Ready::no) {
        return false;
    }
    const IslandTravelState &state = _travel->state();
    return state.phase == IslandTravelPhase::awaitingDestination && state.sourceIslandId == _intent.sourceIslandId
           && state.destinationIslandId == _intent.destinationIslandId;
}

void IslandTravelDestinationGate::scheduleReveal()
{
    if (!canPresent()) {
        return;
    }
    // The reveal takes the state's travel id, so a retry that stays on this route still reveals.
    const quint64 travelId = _travel->state().travelId;
    if (_scheduledReveal == travelId) {
        return;
    }
    _scheduledReveal = travelId;
    QPointer<IslandTravelDestinationGate> self(this);
    QTimer::singleShot(0, this, [self, travelId] {
        if (!self) {
            return;
        }
        if (self->canPresent() && self->_travel->state().travelId == travelId) {
            self->_travel->beginReveal(travelId, self->_intent.destinationIslandId);
            // The arrived island takes the keyboard, so back reaches it (or its panels first).
            QWidget *focus = QApplication::focusWidget();
            if (!focus || !self->isAncestorOf(focus)) {
                self->setFocus(Qt::OtherFocusReason);
            }
        } else {
            self->_scheduledReveal.reset();
        }
    });
}

void IslandTravelDestinationGate::returnToMap()
{
    if (!_goToMap) {
        return;
    }
    if (_travel && _intent.sourceIslandId
        && !_travel->reconcileRouteClosedBeforeAcknowledgement(_intent.travelId, *_intent.sourceIslandId,
                                                               _intent.destinationIslandId)) {
        _travel->reset();
    }
    // After the frame, so the reset reaches the veil before the route changes.
    QPointer<IslandTravelDestinationGate> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->_goToMap) {
            self->_goToMap(IslandMapEntryIntent{.sourceIslandId = self->_intent.destinationIslandId});
        }
    });
}

void IslandTravelDestinationGate::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        event->accept();
        returnToMap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void IslandTravelDestinationGate::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        event->accept();
        returnToMap();
        return;
    }
    QWidget::mousePressEvent(event);
}
