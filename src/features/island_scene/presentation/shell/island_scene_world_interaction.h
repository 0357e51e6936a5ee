#pragma once

// The shell's normal interaction over the native scene world. Canvas pointer events go to the
// page as raw input (the page does its own hit testing and tap recognition); the page's semantic
// events come back and take the same path as the game's: a hover shows that an object can be
// used, a tap selects it and a quick second tap on the same object carries its action out (the
// same card, panels and voice-room entry as on the game), a tap on the ground is a miss and a
// walk. The feedback overlay keeps the card's and the badges' anchors on the page's camera.
//
//   auto interaction = std::make_unique<IslandSceneWorldInteraction>(deps);  // while the world is shown
//   interaction->sync();  // the scene or the page session changed

#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene/interaction/scene_gesture_arbiter.h"
#include "features/island_scene/shell/island_scene_surface_input.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <optional>

class AvatarImageController;
class IslandSceneShellSession;
class IslandSceneWorldFeedback;
class QWidget;
class SceneNormalInteractionSession;
struct SceneWorldSemanticEvent;

class IslandSceneWorldInteraction final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        QWidget *view = nullptr;
        IslandSceneShellSession *session = nullptr;
        async::Scheduler *scheduler = nullptr;
        std::function<SceneNormalInteractionSession *()> normal;
        // The people's pictures on their badges (none: generated avatars).
        std::shared_ptr<AvatarImageController> avatars;
    };

    explicit IslandSceneWorldInteraction(Dependencies dependencies);
    ~IslandSceneWorldInteraction() override;

    // The page session and the scene's anchors changed.
    void sync();
    // Where an object is on screen (a box standing on its projected anchor), while shown.
    [[nodiscard]] std::optional<QRectF> boundsFor(const SceneHitTarget &target) const;
    [[nodiscard]] const std::optional<SceneHitTarget> &hovered() const { return _hovered; }
    [[nodiscard]] IslandSceneWorldFeedback *feedback() const;
    [[nodiscard]] const IslandSceneSurfaceInput &input() const { return _input; }
    void cancelPendingTaps() { _arbiter.cancelAll(); }

Q_SIGNALS:
    // The anchors moved (the card and the badges follow).
    void anchorsMoved();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stackFeedback();
    void handleEvent(const SceneWorldSemanticEvent &event);
    [[nodiscard]] std::optional<SceneHitTarget> hitTargetOf(const SceneWorldSemanticEvent &event) const;

    Dependencies _deps;
    IslandSceneSurfaceInput _input;
    SceneGestureArbiter _arbiter;
    QPointer<IslandSceneWorldFeedback> _feedback;
    std::optional<SceneHitTarget> _hovered;
    std::optional<SceneWorldSemanticTarget> _hoveredTarget;
};
