#pragma once

#include "features/island_scene_model/game/systems/scene_hit_target.h"

#include <QString>

#include <optional>

// The scene object a scene-world placement's binding names, by its wire target type; none for a
// type the scene does not select.
inline std::optional<SceneObjectKind> sceneObjectKindOfBinding(const QString &targetType)
{
    if (targetType == QLatin1String("BUILDING")) {
        return SceneObjectKind::building;
    }
    if (targetType == QLatin1String("VOICE_ROOM")) {
        return SceneObjectKind::voiceRoom;
    }
    if (targetType == QLatin1String("DECORATION")) {
        return SceneObjectKind::decoration;
    }
    if (targetType == QLatin1String("FURNITURE")) {
        return SceneObjectKind::furniture;
    }
    return std::nullopt;
}
