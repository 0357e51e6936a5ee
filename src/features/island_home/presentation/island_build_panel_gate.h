#pragma once

// Whether the build panel may edit the island's published scene. Placements are editable only
// in a scene-world projection of version 3 on the second scene change pipeline; otherwise the
// panel says why in place of the palette.

#include <QWidget>

struct SceneBundle;

enum class IslandBuildPanelGate { upgradeRequired, editingUnavailable, editable };

[[nodiscard]] IslandBuildPanelGate islandBuildPanelGate(const SceneBundle *bundle);

// The state text of a closed gate ("island-build-transform-upgrade-required" or
// "island-build-editing-unavailable"); null when the scene is editable.
[[nodiscard]] QWidget *islandBuildPanelGateView(IslandBuildPanelGate gate);
