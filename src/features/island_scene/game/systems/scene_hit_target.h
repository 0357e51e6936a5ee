#pragma once

// How a placed object of the scene is named: its kind and id. Target keys ("voiceRoom:room-7")
// name objects in sets and hashes.

#include "features/island_scene/domain/scene_interaction.h"

#include <QString>

#include <optional>

enum class SceneObjectKind { building, decoration, furniture, voiceRoom };

// What the user is doing with the scene: looking and tapping, or building.
enum class SceneInteractionMode { normal, build };

[[nodiscard]] inline QString sceneObjectKindName(SceneObjectKind kind)
{
    switch (kind) {
    case SceneObjectKind::building: return QStringLiteral("building");
    case SceneObjectKind::decoration: return QStringLiteral("decoration");
    case SceneObjectKind::furniture: return QStringLiteral("furniture");
    case SceneObjectKind::voiceRoom: break;
    }
    return QStringLiteral("voiceRoom");
}

[[nodiscard]] inline QString sceneTargetKey(SceneObjectKind kind, const QString &id)
{
    return sceneObjectKindName(kind) + u':' + id;
}

struct SceneHitTarget final {
    SceneObjectKind kind = SceneObjectKind::building;
    QString id;

    [[nodiscard]] QString key() const { return sceneTargetKey(kind, id); }
    friend bool operator==(const SceneHitTarget &, const SceneHitTarget &) = default;
};

// The object being dragged, where it would land and whether it may land there.
struct SceneObjectDragPreview final {
    SceneHitTarget target;
    double x = 0;
    double y = 0;
    bool valid = false;
};

// A tap that resolved to an object's interaction.
struct SceneInteractionIntent final {
    SceneHitTarget target;
    SceneInteraction interaction;
};
