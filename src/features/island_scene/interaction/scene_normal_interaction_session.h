#pragma once

// The normal-mode selection of one scene: a first tap selects an object's interaction (the card
// shows it); a matching activate tap or the card's button carries it out (show information, open
// a panel, enter or leave a voice room); a miss, Escape or the end of the action clears it. While
// an action runs no other intent is selected or executed. Intents are always re-resolved against
// the current scene before they run.

#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class SceneNormalInteractionSession final {
public:
    struct Dependencies {
        std::function<IslandSceneViewModelPtr()> scene;
        std::function<bool()> runtimeMounted;
        std::function<bool()> buildMode;
        std::function<bool(const IslandSceneVoiceRoom &)> isCurrentRoom;
        std::function<QCoro::Task<void>(IslandSceneVoiceRoom)> enterRoom;
        std::function<QCoro::Task<void>(IslandSceneVoiceRoom)> leaveRoom;
        std::function<void(SceneInteractionPanel, QString objectId)> openPanel;
        // The information dialog: message (the kind word), title (the label).
        std::function<QCoro::Task<void>(QString message, QString title)> showInfo;
        // Forget a pending double tap of the mounted game.
        std::function<void()> cancelPendingTaps;
        // The selection changed: push it to the game and the card.
        std::function<void()> onChanged;
    };

    explicit SceneNormalInteractionSession(Dependencies dependencies) : _deps(std::move(dependencies)) {}

    [[nodiscard]] const std::optional<SceneInteractionIntent> &selectedIntent() const { return _selectedIntent; }
    [[nodiscard]] const std::optional<SceneHitTarget> &selectedTarget() const { return _selectedTarget; }
    [[nodiscard]] bool isExecuting() const { return _executing; }

    void handleIntent(const SceneInteractionIntent &intent);
    void handleMiss();
    QCoro::Task<void> activateSelected();
    QCoro::Task<void> execute(SceneInteractionIntent intent);
    void clear();
    void reconcile();
    // Escape: clears a selection; false (not handled) when nothing is selected.
    bool handleEscape();

private:
    void select(const SceneInteractionIntent &intent);
    void changed();

    Dependencies _deps;
    std::optional<SceneInteractionIntent> _selectedIntent;
    std::optional<SceneHitTarget> _selectedTarget;
    bool _executing = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
