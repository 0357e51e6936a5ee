#pragma once

#include <QString>

#include <optional>
#include <string>

// What activating a scene object does.
enum class SceneInteractionAction { voiceRoom, openPanel, showInfo };

// The island panel an openPanel interaction opens.
enum class SceneInteractionPanel { voiceBubbles, activities, members, textChat, musicRoom };

// "SceneInteractionAction.voiceRoom" and so on.
[[nodiscard]] std::string debugString(SceneInteractionAction action);
[[nodiscard]] std::string debugString(SceneInteractionPanel panel);

// The one interaction value of scene objects and scene-graph objects. The label is normalised
// (no surrounding white space, 1 to 80 code points); panel is set exactly for openPanel.
struct SceneInteraction final {
    bool enabled = false;
    SceneInteractionAction action = SceneInteractionAction::showInfo;
    QString label;
    std::optional<SceneInteractionPanel> panel;

    friend bool operator==(const SceneInteraction &, const SceneInteraction &) = default;
};
