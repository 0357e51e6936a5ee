#pragma once

// The rules of normal interaction that need no view: whether two intents name the same action,
// the intent a selection stands for in the current scene, how a selection survives a new scene,
// and when the Escape key belongs to the scene.

#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QString>

#include <optional>
#include <utility>

class SceneNormalInteractionCoordinator final {
public:
    // Same target, label, action and (for panels) panel.
    [[nodiscard]] static bool sameAction(const SceneInteractionIntent &a, const SceneInteractionIntent &b);
    // The intent the scene gives now for the same target and trigger, when it is still the same
    // action; none when the object, its interaction, label or panel changed.
    [[nodiscard]] static std::optional<SceneInteractionIntent> matchingCurrentIntent(const SceneInteractionIntent &intent,
                                                                                     const IslandSceneViewModel &model);
    [[nodiscard]] static std::pair<std::optional<SceneInteractionIntent>, std::optional<SceneHitTarget>>
    reconcile(const std::optional<SceneInteractionIntent> &intent, const std::optional<SceneHitTarget> &target,
              const IslandSceneViewModel &model);
    [[nodiscard]] static bool targetExists(const IslandSceneViewModel &model, const SceneHitTarget &target);
    [[nodiscard]] static const IslandSceneVoiceRoom *voiceRoomForId(const IslandSceneViewModel &model,
                                                                    const QString &roomId);
    // The word the information dialog shows for an object kind.
    [[nodiscard]] static QString kindWord(SceneObjectKind kind);
};

// Escape clears the scene's selection only when no modal dialog is open and no text input has
// the focus: there it closes the dialog or edits the text.
struct SceneEscapeContext {
    bool modalDialogOpen = false;
    bool textInputFocused = false;
};

[[nodiscard]] inline bool sceneMayHandleEscape(const SceneEscapeContext &context)
{
    return !context.modalDialogOpen && !context.textInputFocused;
}
