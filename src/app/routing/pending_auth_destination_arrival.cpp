/*
 * Clears a pending destination once its page has really been shown. A new location or store arms a
 * flag and requests a repaint; the next paint event disarms it and queues the clearing for after
 * the event. A later repaint at the same location does nothing, since the location is remembered
 * as scheduled.
 */
#include "app/routing/pending_auth_destination_arrival.h"

#include "features/session/domain/services/pending_auth_destination_store.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

PendingAuthDestinationArrival::PendingAuthDestinationArrival(std::shared_ptr<PendingAuthDestinationStore> store,
                                                             QString location, QWidget *content, QWidget *parent)
    : QWidget(parent), _store(std::move(store)), _location(std::move(location)), _content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (_content) {
        // Adding the content to the layout makes it a child of this widget, which then deletes it.
        layout->addWidget(_content);
    }
    scheduleArrival();
}

void PendingAuthDestinationArrival::setLocation(const QString &location)
{
    if (location == _location) {
        return;
    }
    _location = location;
    scheduleArrival();
}

void PendingAuthDestinationArrival::setStore(std::shared_ptr<PendingAuthDestinationStore> store)
{
    if (store == _store) {
        return;
    }
    _store = std::move(store);
    // Forgetting the scheduled location makes scheduleArrival run again for the same page, so the
    // new store is cleared too.
    _scheduledLocation.clear();
    scheduleArrival();
}

void PendingAuthDestinationArrival::scheduleArrival()
{
    if (_location == _scheduledLocation) {
        return;
    }
    _scheduledLocation = _location;
    _awaitingFrame = true;
    update();
}

void PendingAuthDestinationArrival::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!_awaitingFrame) {
        return;
    }
    _awaitingFrame = false;
    // After the frame that showed the page, and only if the page still stands at that location.
    const QString location = _scheduledLocation;
    QPointer<PendingAuthDestinationArrival> self(this);
    // If the location moves from "/a" to "/b" before the timer fires, the comparison fails and
    // "/a" stays pending.
    QTimer::singleShot(0, this, [self, location] {
        if (self && self->_store && self->_location == location) {
            self->_store->clearIfMatches(location);
        }
    });
}
