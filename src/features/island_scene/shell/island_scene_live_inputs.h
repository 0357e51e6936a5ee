#pragma once

// IslandSceneLiveInputs: what the island home feeds the live scene of one island while it is
// shown: the people on the island as characters, the pan and zoom, and the avatar's movement
// (the ground-move handler, the gateway through which the home asks the mounted scene to move the
// avatar, and the visibility and direct-activity reports the home's idle life follows). Every
// shell shown for the island reads the current values and follows `changed()`.
//
//   auto live = std::make_shared<IslandSceneLiveInputs>();
//   live->onGroundMove = [](IslandSceneGridPoint p, IslandSceneMovementCause cause) { ... };
//   live->setCharacters(projected);        // the shown shell updates its game

#include "features/island_scene_model/render/island_scene_character.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "features/island_scene_model/render/island_scene_movement_gateway.h"
#include "features/island_scene_model/runtime/visuals/scene_view_wash.h"

#include <QList>
#include <QRectF>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class SceneEntryNotifier;

class IslandSceneLiveInputs final : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] const QList<IslandSceneCharacter> &characters() const { return _characters; }
    // Notifies only when the list changed.
    void setCharacters(QList<IslandSceneCharacter> characters);
    [[nodiscard]] const ScenePresentationTransform &presentation() const { return _presentation; }
    void setPresentation(ScenePresentationTransform presentation);
    // The island home holds the scene's frames still (a map departure commits); notifies on change.
    [[nodiscard]] bool framesSuspended() const { return _framesSuspended; }
    void setFramesSuspended(bool suspended);
    // The voice room the user is entering now; notifies on change.
    [[nodiscard]] const std::optional<QString> &connectingVoiceRoomId() const { return _connectingVoiceRoomId; }
    void setConnectingVoiceRoomId(std::optional<QString> roomId);

    // Set once, before a shell is shown.
    std::function<void(IslandSceneGridPoint, IslandSceneMovementCause)> onGroundMove;
    std::shared_ptr<IslandSceneMovementGateway> movementGateway;
    std::function<void(bool)> onSceneVisibilityChanged;
    // Direct input of the user to the scene (a press on it).
    std::function<void()> onDirectActivity;
    // What the card of a selected object keeps clear of (the HUD, in the scene's coordinates).
    std::function<QList<QRectF>()> cardObstacles;
    double cardTopInset = 0;
    // Laid over everything the scene draws (the home's vignette).
    SceneViewWash viewWash;
    // Set by the island's map departure overlay; build mode calls them: the position of the object
    // being dragged in the scene's coordinates (none when the drag ends), which pans the view near
    // an edge, and whether construction input holds the pointer.
    std::function<void(std::optional<QPointF>)> onBuildDragPosition;
    std::function<void(bool)> onConstructionInputOwned;
    // The island home's slot where build mode offers the dismissal of a pending touch edit.
    std::shared_ptr<SceneEntryNotifier> touchDismissal;

signals:
    void changed();
    // What the card and the badges keep clear of has moved: a HUD surface over the scene was
    // shown, hidden, moved or resized (a side panel opening over a badge, say).
    void obstaclesMoved();

private:
    QList<IslandSceneCharacter> _characters;
    ScenePresentationTransform _presentation;
    bool _framesSuspended = false;
    std::optional<QString> _connectingVoiceRoomId;
};
