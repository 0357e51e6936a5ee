#pragma once

// Tap, then tap again: a first tap on an object selects it; a second tap within 300 ms, with the
// same kind of device, at most 100 px away and on the same object activates it. Anything else
// starts over as a selection. A tap on nothing reports a miss (and its position, for a walk).
// Trackpad and unknown devices are ignored; taps while the owner cannot handle them only cancel.
//
//   SceneGestureArbiter arbiter(scheduler, {.canHandle = ..., .intentAt = ..., .onIntent = ...});
//   arbiter.handleTap(event.canvasPosition, event.device);

#include "base/async/scheduler.h"
#include "features/island_scene_model/game/engine/scene_game.h"
#include "features/island_scene_model/game/systems/scene_hit_target.h"

#include <QPointF>

#include <functional>
#include <optional>

class SceneGestureArbiter final {
public:
    static constexpr async::Millis doubleTapWindow{300};
    static constexpr double doubleTapSlop = 100;

    using Resolver = std::function<std::optional<SceneInteractionIntent>(SceneInteractionTrigger)>;

    struct Callbacks {
        std::function<bool()> canHandle;
        std::function<std::optional<SceneInteractionIntent>(QPointF, SceneInteractionTrigger)> intentAt;
        std::function<void(const SceneInteractionIntent &)> onIntent;
        std::function<void()> onMiss;
        std::function<void(QPointF, ScenePointerDeviceKind)> onMissDetails;
    };

    SceneGestureArbiter(async::Scheduler &scheduler, Callbacks callbacks)
        : _scheduler(scheduler)
        , _callbacks(std::move(callbacks))
    {
    }

    void handleTap(QPointF position, ScenePointerDeviceKind device);
    // For a target the caller already resolved (a badge tap): no position to compare.
    void handleResolvedTap(ScenePointerDeviceKind device, const Resolver &resolver,
                           std::optional<QPointF> position = std::nullopt);
    void cancelAll();

    [[nodiscard]] bool isWaitingForSecondTap() const { return _pending.isActive(); }

private:
    [[nodiscard]] bool admit(ScenePointerDeviceKind device);
    void primaryTap(std::optional<QPointF> position, ScenePointerDeviceKind device, const Resolver &resolver);

    async::Scheduler &_scheduler;
    Callbacks _callbacks;
    async::ScopedTimer _pending;
    std::optional<QPointF> _lastPosition;
    std::optional<ScenePointerDeviceKind> _lastDevice;
    std::optional<SceneHitTarget> _lastTarget;
};
