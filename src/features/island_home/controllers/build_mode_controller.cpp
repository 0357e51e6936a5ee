/*
 * Keeps the build mode switch and the set of owners previewing the scene world, and refuses to
 * switch on while that set is not empty. A switch notifies at once, a preview change in one shared
 * microtask.
 */
#include "features/island_home/controllers/build_mode_controller.h"

#include "base/async/scheduler.h"

#include <QPointer>

BuildModeController::BuildModeController(async::Scheduler &scheduler) : _scheduler(scheduler) {}

BuildModeController::~BuildModeController() = default;

bool BuildModeController::setEnabled(bool enabled)
{
    if (_disposed) {
        return false;
    }
    if (enabled && sceneWorldPreviewActive()) {
        return false;
    }
    if (enabled != _state.enabled) {
        _state = BuildModeState{.enabled = enabled};
        emit changed();
    }
    return true;
}

void BuildModeController::setSceneWorldPreviewActive(const void *owner, bool active)
{
    if (_disposed) {
        return;
    }
    const qsizetype before = _previewOwners.size();
    if (active) {
        _previewOwners.insert(owner);
    } else {
        _previewOwners.remove(owner);
    }
    // Adding an owner twice or removing an unknown one leaves the size unchanged and notifies
    // nobody.
    if (_previewOwners.size() == before || _notificationScheduled) {
        return;
    }
    _notificationScheduled = true;
    _scheduler.microtask([self = QPointer<BuildModeController>(this)] {
        if (!self) {
            return;
        }
        // Cleared before the signal, so a listener that changes the owners can schedule the next
        // notification.
        self->_notificationScheduled = false;
        if (!self->_disposed) {
            emit self->changed();
        }
    });
}

void BuildModeController::dispose()
{
    _disposed = true;
    _previewOwners.clear();
    disconnect(this, &BuildModeController::changed, nullptr, nullptr);
}
