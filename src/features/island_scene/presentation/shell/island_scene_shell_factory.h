#pragma once

// The live scene shell as the island scene view mounts it, with its dependencies from the
// container: the scheduler, the application's render-surface arbiter and the runtime health
// controller, which also receives the timing of every drawn scene frame.

#include "features/island_scene/presentation/island_scene_widget.h"
#include "features/island_scene_model/render/island_scene_geometry.h"

#include <functional>
#include <memory>
#include <optional>

class IslandSceneLiveInputs;
class SceneEntryNotifier;

namespace providers {
class ProviderContainer;
}

// What the island page gives every shell it shows.
struct IslandSceneShellCallbacks {
    std::optional<QString> currentUserId;
    // Once, when the first scene has loaded (the startup cover gives way).
    std::function<void()> onInitialSceneLoaded;
    // After a frame, when the island can show no live scene.
    std::function<void()> onSceneUnavailable;
    std::function<void(bool)> onSceneVisibilityChanged;
    // A scene object asks for the island panel about it.
    std::function<void(SceneInteractionPanel, const QString &objectId)> onOpenInteractionPanel;
    // A voice room's actions (see IslandSceneWidget::Inputs); the shell asks for a password itself.
    std::function<QCoro::Task<bool>(QString roomId, std::optional<QString> password)> enterVoiceRoom;
    std::function<QCoro::Task<void>(QString roomId)> leaveVoiceRoom;
    std::function<bool(const IslandSceneVoiceRoom &)> isCurrentVoiceRoom;
    SceneBuildEditCommands buildEdits;
    // Build mode's writes (true when written) and the end of a placement (the home drops its
    // chosen asset).
    std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> onPlaceBuilding;
    std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> onPlaceDecoration;
    std::function<QCoro::Task<bool>(IslandScenePlacementRequest, IslandSceneVoiceRoomConfig)> onPlaceVoiceRoom;
    std::function<QCoro::Task<bool>(IslandSceneObjectUpdate)> onUpdateObject;
    std::function<void()> onClearPlacementAsset;
    // The platform setting that disables animations.
    bool animationsDisabled = false;
    // The people on the island and the avatar's movement, followed while the shell is shown.
    std::shared_ptr<IslandSceneLiveInputs> live;
    // World editing: whether the user may edit (an owner or administrator) and the home's slot
    // for its launcher.
    bool worldEditing = false;
    std::shared_ptr<SceneEntryNotifier> worldEditingEntry;
    // Assisted authoring: whether the role may author, the home's slot for "AI 构想", and whom
    // the shell tells whether its workspace is open (with itself as the owner).
    bool authoring = false;
    std::shared_ptr<SceneEntryNotifier> authoringEntry;
    std::function<void(const void *owner, bool active)> onSceneWorldPreviewActiveChanged;
};

[[nodiscard]] IslandSceneWidget::ShellFactory islandSceneShellFactory(providers::ProviderContainer &container,
                                                                      IslandSceneShellCallbacks callbacks);

// Hands a new render model of the same island to a shown shell; false when `shell` is none.
bool updateIslandSceneShell(QWidget *shell, const IslandSceneShellInputs &inputs);

// Calls back with a shown shell's pan and zoom now and after each change, for as long as `context`
// and the shell live; false when `shell` is none.
bool followIslandSceneShellPresentation(QWidget *shell, QObject *context,
                                        std::function<void(const ScenePresentationTransform &)> onPresentation);

// Calls back with a shown shell's publication notice (none: no notice) and its retry now and after
// each change, for as long as `context` and the shell live; false when `shell` is none.
bool followIslandSceneShellNotice(QWidget *shell, QObject *context,
                                  std::function<void(std::optional<QString> notice, std::function<void()> retry)> onNotice);

// "回到全岛" on a shown shell: its selection cleared and its view transform back to the whole island.
void resetIslandSceneShellView(QWidget *shell);

// The viewport the HUD leaves, for a shown shell's own overlays; nothing when `shell` is none.
void setIslandSceneShellHudViewport(QWidget *shell, const VantrelHudViewportLayout &layout);
