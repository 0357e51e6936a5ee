#pragma once

#include <QString>

// Which projection the scene-world renderer shows: the island's current one or an authoring candidate.
enum class SceneWorldProjectionMode { current, candidate };

// "current" or "candidate": the value name sent to the renderer.
[[nodiscard]] QString sceneWorldProjectionModeName(SceneWorldProjectionMode mode);
// "SceneWorldProjectionMode.current" or "SceneWorldProjectionMode.candidate".
[[nodiscard]] QString toString(SceneWorldProjectionMode mode);
