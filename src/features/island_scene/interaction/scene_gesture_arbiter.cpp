/*
 * Sorts taps into selections, activations and misses. Both entry points pass admit first and then
 * share primaryTap, which asks a resolver what the tap means for a given trigger. The pending
 * timer and the three remembered values form one state: they are set together after a selection
 * and cleared together by cancelAll or by the timer.
 */
#include "features/island_scene/interaction/scene_gesture_arbiter.h"

#include <cmath>

namespace {

bool countsAsTap(ScenePointerDeviceKind device)
{
    switch (device) {
    case ScenePointerDeviceKind::mouse:
    case ScenePointerDeviceKind::touch:
    case ScenePointerDeviceKind::stylus:
    case ScenePointerDeviceKind::invertedStylus:
        return true;
    case ScenePointerDeviceKind::trackpad:
    case ScenePointerDeviceKind::unknown:
        break;
    }
    return false;
}

} // namespace

bool SceneGestureArbiter::admit(ScenePointerDeviceKind device)
{
    // A missing canHandle counts as a refusal. Cancelling here stops a first tap made earlier from
    // pairing with a tap that comes once handling is possible again.
    if (!_callbacks.canHandle || !_callbacks.canHandle()) {
        cancelAll();
        return false;
    }
    // A device that does not count as a tap leaves a waiting first tap untouched.
    return countsAsTap(device);
}

void SceneGestureArbiter::handleTap(QPointF position, ScenePointerDeviceKind device)
{
    if (!admit(device)) {
        return;
    }
    primaryTap(position, device, [this, position](SceneInteractionTrigger trigger) {
        return _callbacks.intentAt ? _callbacks.intentAt(position, trigger) : std::nullopt;
    });
}

void SceneGestureArbiter::handleResolvedTap(ScenePointerDeviceKind device, const Resolver &resolver,
                                            std::optional<QPointF> position)
{
    if (!admit(device)) {
        return;
    }
    primaryTap(position, device, resolver);
}

void SceneGestureArbiter::cancelAll()
{
    _pending.cancel();
    _lastPosition.reset();
    _lastDevice.reset();
    _lastTarget.reset();
}

void SceneGestureArbiter::primaryTap(std::optional<QPointF> position, ScenePointerDeviceKind device,
                                     const Resolver &resolver)
{
    if (_pending.isActive() && _lastDevice == device) {
        bool near = true;
        // Distance matters only when both taps have a position. From (10, 10) to (70, 90) it is
        // hypot(60, 80) = 100, which still counts as near.
        if (position && _lastPosition) {
            const double distance = std::hypot(position->x() - _lastPosition->x(), position->y() - _lastPosition->y());
            near = distance <= doubleTapSlop; // NaN fails
        }
        if (near) {
            // The target is resolved afresh for the second tap, so an object that moved away or
            // lost its interaction is not activated. On a mismatch the same tap goes on below as a
            // new selection.
            if (auto intent = resolver(SceneInteractionTrigger::activate); intent && intent->target == _lastTarget) {
                // Cleared before the callback, so a third quick tap starts with a selection again.
                cancelAll();
                if (_callbacks.onIntent) {
                    _callbacks.onIntent(*intent);
                }
                return;
            }
        }
    }
    cancelAll();
    const std::optional<SceneInteractionIntent> intent = resolver(SceneInteractionTrigger::select);
    if (!intent) {
        if (_callbacks.onMiss) {
            // A miss leaves nothing pending. Without a position, as for a resolved target, only
            // onMiss is told.
            _callbacks.onMiss();
        }
        if (position && _callbacks.onMissDetails) {
            _callbacks.onMissDetails(*position, device);
        }
        return;
    }
    // Remember the tap before calling out: the callback may start a new sequence or cancel this one.
    _lastPosition = position;
    _lastDevice = device;
    _lastTarget = intent->target;
    _pending = _scheduler.after(doubleTapWindow, [this] {
        _lastPosition.reset();
        _lastDevice.reset();
        _lastTarget.reset();
    });
    if (_callbacks.onIntent) {
        _callbacks.onIntent(*intent);
    }
}
