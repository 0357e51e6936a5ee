#pragma once

// How a placed object of the scene is named: its kind and id. Target keys ("voiceRoom:room-7")
// name objects in sets and hashes.

#include "features/island_scene_model/domain/scene_interaction.h"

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

    // Same object, same point (by value: a point with a NaN coordinate is never the same) and
    // same valid flag: nothing to draw anew.
    [[nodiscard]] bool sameAs(const SceneObjectDragPreview &other) const
    {
        return target == other.target && x == other.x && y == other.y && valid == other.valid;
    }
};

// A first tap selects; a quick second tap on the same object activates.
enum class SceneInteractionTrigger { select, activate };

// A tap that resolved to an object's usable interaction. What it does follows the interaction's
// action (enter a voice room, open its panel, show information), whatever the kind of object.
struct SceneInteractionIntent final {
    SceneHitTarget target;
    SceneInteraction interaction;
    SceneInteractionTrigger trigger = SceneInteractionTrigger::select;

    [[nodiscard]] const QString &label() const { return interaction.label; }
    [[nodiscard]] SceneInteractionAction action() const { return interaction.action; }
};
