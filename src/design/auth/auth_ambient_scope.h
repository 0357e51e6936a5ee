#pragma once

// AuthAmbientScope: the scene palette of the local time that the sign-in frame carries for its
// subtree. set() notifies (returns true) only when the palette differs from the one carried.

#include "shared/scene/scene_visual_palette.h"

#include <optional>

class QWidget;

class AuthAmbientScope final {
public:
    static bool set(QWidget *widget, const SceneVisualPalette &palette);
    [[nodiscard]] static std::optional<SceneVisualPalette> of(const QWidget *context);
};
