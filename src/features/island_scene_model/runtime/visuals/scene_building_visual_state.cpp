/*
 * Keeps one revision string under the control of the latest claimant and tells readers about
 * changes with a delay. Claim, publish and release all pass through setRevision, which stores the
 * value at once and schedules at most one pending signal. The scope shares its state by
 * shared_ptr, so a holder may outlive the scope; the disposed flag then turns later calls into
 * no-ops.
 */
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"

#include "features/island_scene_model/runtime/visuals/scene_building_thumbnails.h"

#include <QMetaMethod>

SceneBuildingVisualState::SceneBuildingVisualState(async::Scheduler &scheduler) : _scheduler(&scheduler) {}

SceneBuildingVisualState::~SceneBuildingVisualState() = default;

bool SceneBuildingVisualState::showsToyLandmarks() const
{
    return _revision == QLatin1String(toyLandmarksRevision);
}

SceneBuildingVisualState::OwnerToken SceneBuildingVisualState::claim()
{
    // A token is returned even after disposal, but it is not stored, so publishing or releasing
    // with it does nothing. Otherwise storing it makes the previous claimant's token stale.
    auto token = std::make_shared<const Owner>();
    if (!_disposed) {
        _owner = token;
        setRevision(QString::fromLatin1(legacyRevision));
    }
    return token;
}

void SceneBuildingVisualState::publish(const OwnerToken &owner, const QString &revision)
{
    if (_disposed || !isOwner(owner)) {
        return;
    }
    setRevision(QString::fromLatin1(revision == QLatin1String(toyLandmarksRevision) ? toyLandmarksRevision
                                                                                     : legacyRevision));
}

void SceneBuildingVisualState::release(const OwnerToken &owner)
{
    if (_disposed || !isOwner(owner)) {
        return;
    }
    _owner.reset();
    setRevision(QString::fromLatin1(legacyRevision));
}

void SceneBuildingVisualState::setRevision(const QString &revision)
{
    // Only a difference schedules a signal, but a pending one is not withdrawn: going from legacy
    // to toy landmarks and back within one turn still emits once.
    if (revision == _revision) {
        return;
    }
    _revision = revision;
    if (_notifyScheduled) {
        return;
    }
    _notifyScheduled = true;
    _notify = _scheduler->after(async::Millis(0), [this] {
        // Cleared before emitting, so that a slot which changes the revision again gets a new
        // signal scheduled.
        _notifyScheduled = false;
        if (!_disposed) {
            emit changed();
        }
    });
}

bool SceneBuildingVisualState::hasListeners() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&SceneBuildingVisualState::changed));
}

void SceneBuildingVisualState::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    _owner.reset();
    // Set directly, because the signal that setRevision schedules is suppressed once _disposed is
    // true; _lastNotify below does the telling instead.
    _revision = QString::fromLatin1(legacyRevision);
    if (!hasListeners()) {
        return;
    }
    // Readers hear once more that nothing is in effect any longer, then are let go.
    _lastNotify = _scheduler->after(async::Millis(0), [this] {
        emit changed();
        // Drops every connection to changed(), after the last emission has reached the listeners.
        disconnect(this, &SceneBuildingVisualState::changed, nullptr, nullptr);
    });
}

SceneBuildingVisualScope::SceneBuildingVisualScope(async::Scheduler &scheduler,
                                                   std::shared_ptr<SceneBuildingThumbnailCache> thumbnails, QObject *owner)
    : QObject(owner), _state(std::make_shared<SceneBuildingVisualState>(scheduler)), _thumbnails(std::move(thumbnails))
{
    setObjectName(QStringLiteral("scene-building-visual-scope"));
}

SceneBuildingVisualScope::~SceneBuildingVisualScope()
{
    _state->dispose();
}

SceneBuildingVisualScope *SceneBuildingVisualScope::of(const QObject *context)
{
    for (const QObject *at = context; at; at = at->parent()) {
        // Only direct children are searched at each level, so a scope deeper inside a sibling
        // branch is not picked up by mistake.
        if (auto *scope = at->findChild<SceneBuildingVisualScope *>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope;
        }
    }
    return nullptr;
}

std::shared_ptr<SceneBuildingVisualState> SceneBuildingVisualScope::maybeOf(const QObject *context)
{
    SceneBuildingVisualScope *scope = of(context);
    return scope && !scope->_state->isDisposed() ? scope->_state : nullptr;
}
