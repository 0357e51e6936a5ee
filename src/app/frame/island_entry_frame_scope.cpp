/*
 * Lets a page deep in the widget tree find the scope through a property on an ancestor and report
 * back to the receiver. bind() fixes user, island and generation at the time of the call, and
 * setJourney() moves the scope to a new journey.
 */
#include "app/frame/island_entry_frame_scope.h"

#include <QPointer>
#include <QVariant>

namespace {
constexpr const char *scopeProperty = "vantrelIslandEntryFrameScope";
}

IslandEntryFrameScope::IslandEntryFrameScope(Receiver receiver, std::function<void()> catchUp, QObject *parent)
    : QObject(parent), _receiver(std::move(receiver)), _catchUp(std::move(catchUp))
{
}

IslandEntryFrameScope *IslandEntryFrameScope::maybeOf(const QWidget *widget)
{
    for (const QWidget *current = widget; current; current = current->parentWidget()) {
        const QVariant value = current->property(scopeProperty);
        if (value.isValid()) {
            if (auto *scope = qobject_cast<IslandEntryFrameScope *>(value.value<QObject *>())) {
                return scope;
            }
        }
    }
    return nullptr;
}

void IslandEntryFrameScope::attachTo(QWidget *widget)
{
    widget->setProperty(scopeProperty, QVariant::fromValue<QObject *>(this));
}

std::function<void()> IslandEntryFrameScope::bind(const std::optional<QString> &userId, const QString &islandId,
                                                  bool unavailable) const
{
    // Runs before the comparison, since it may change the user and generation read below.
    if (_catchUp) {
        _catchUp();
    }
    if (!userId || userId != _userId) {
        return {};
    }
    QPointer<const IslandEntryFrameScope> guard(this);
    // The generation is copied: a page bound at 3 still reports 3 after the journey has moved to
    // 4. Once the scope is destroyed the callback does nothing.
    return [guard, user = *userId, islandId, generation = _generation, unavailable] {
        if (guard && guard->_receiver) {
            guard->_receiver(user, islandId, generation, unavailable);
        }
    };
}

void IslandEntryFrameScope::setJourney(std::optional<QString> userId, quint64 generation)
{
    if (userId == _userId && generation == _generation) {
        return;
    }
    _userId = std::move(userId);
    _generation = generation;
    emit changed();
}
