#pragma once

// The interaction of one mounted scene game in the normal mode: taps through the gesture arbiter
// (select, activate, or a walk to the nearest walkable point), hover transitions, and ground
// moves on request. It holds the game's hit and walkability indices under their keys and builds
// them again only when the scene, the zones, the canvas size or the mode change. It owns the
// game's tap handler from construction to destruction.
//
//   SceneGameInteraction interaction(game, scheduler, {.onIntent = ..., .onGroundMove = ...});

#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene/interaction/island_scene_walkability_index.h"
#include "features/island_scene/interaction/scene_gesture_arbiter.h"
#include "features/island_scene/interaction/scene_interaction_dispatcher.h"

#include <functional>
#include <optional>

// previous → current hovered target; changed unless both are none or both name one object.
struct SceneInteractiveHoverTransition final {
    std::optional<SceneHitTarget> previous;
    std::optional<SceneHitTarget> current;

    [[nodiscard]] bool changed() const { return previous != current; }
};

class SceneGameInteraction final {
public:
    struct Callbacks {
        std::function<void(const SceneInteractionIntent &)> onIntent;
        std::function<void()> onMiss;
        std::function<void(IslandSceneGridPoint, IslandSceneMovementCause)> onGroundMove;
    };

    SceneGameInteraction(VantrelIslandGame &game, async::Scheduler &scheduler, Callbacks callbacks);
    ~SceneGameInteraction();
    SceneGameInteraction(const SceneGameInteraction &) = delete;
    SceneGameInteraction &operator=(const SceneGameInteraction &) = delete;

    [[nodiscard]] SceneInteractionHitIndexPtr normalHitIndex();
    [[nodiscard]] IslandSceneWalkabilityIndexPtr walkabilityIndex();
    void clearIndices();

    [[nodiscard]] std::optional<SceneInteractionIntent> intentAt(QPointF canvasPosition, SceneInteractionTrigger trigger);
    [[nodiscard]] std::optional<SceneInteractionIntent> intentForTarget(const SceneHitTarget &target,
                                                                        SceneInteractionTrigger trigger) const;

    void handleTap(QPointF canvasPosition, ScenePointerDeviceKind device);
    // A tap on something the caller already resolved (a voice room's occupancy badge).
    void handleTargetTap(const SceneHitTarget &target, ScenePointerDeviceKind device);
    void cancelTapSequence() { _arbiter.cancelAll(); }
    [[nodiscard]] bool isWaitingForSecondTap() const { return _arbiter.isWaitingForSecondTap(); }

    // False while the game is inactive or building, for a point outside 0..1, or when no
    // walkable ground is near.
    bool requestGroundMove(IslandSceneGridPoint point, IslandSceneMovementCause cause);

    SceneInteractiveHoverTransition updateHover(QPointF canvasPosition);
    SceneInteractiveHoverTransition setHovered(std::optional<SceneHitTarget> target);
    SceneInteractiveHoverTransition clearHover() { return setHovered(std::nullopt); }

private:
    [[nodiscard]] bool isActiveNormal() const;
    [[nodiscard]] std::optional<QPointF> toSceneCanvas(QPointF canvasPosition) const;
    void walkAfterMiss(QPointF canvasPosition);
    // The game cancels pending gestures when its interaction input or mode changes, or when it
    // is quiesced; a tap after that never completes a double tap begun before.
    void followGameCancellations();

    VantrelIslandGame &_game;
    Callbacks _callbacks;
    SceneGestureArbiter _arbiter;
    std::optional<SceneInteractionHitIndexKey> _hitKey;
    SceneInteractionHitIndexPtr _hitIndex;
    std::optional<IslandSceneWalkabilityIndexKey> _walkKey;
    IslandSceneWalkabilityIndexPtr _walkIndex;
    int _seenCancellations = 0;
};
