#pragma once

// One pointer event over the scene world as the shell hands it to the page, its wire form, and
// the coordinate helpers of picking: surface offsets to normalised device coordinates, and ground
// cells to the normalised grid points (x and y in 0..1, y along the scene's z axis) the client
// places and walks with.

#include "features/island_scene/scene_world/host/scene_world_host_identity.h"
#include "features/island_scene/scene_world/host/scene_world_semantic_target.h"
#include "shared/json/json_fwd.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

struct SceneWorldPointerInput final {
    QString type; // "down", "move", "up", "cancel" or "hover"
    int pointerId = 0;
    SceneWorldPointerKind kind = SceneWorldPointerKind::mouse;
    double x = 0;
    double y = 0;
    int button = 0;
    int buttons = 0;
    bool isPrimary = true;

    [[nodiscard]] bool isTerminal() const { return type == QLatin1String("up") || type == QLatin1String("cancel"); }
    // {"type", "pointerId", "pointerType", "x", "y", "button", "buttons", "isPrimary"}; FormatError
    // "SCENE_POINTER_INVALID" for another type or a position that is not finite.
    [[nodiscard]] Json toJson() const;
};

// A raycast's answer: the target under the point (none for empty space) when completed.
struct SceneWorldPickReceipt final {
    SceneWorldHostRequest request;
    SceneWorldCommandStatus status = SceneWorldCommandStatus::stale;
    std::optional<SceneWorldSemanticTarget> value;
};

// (-1..1 left to right, 1..-1 top to bottom); none outside the size or for an empty size.
[[nodiscard]] std::optional<QPointF> sceneWorldNdc(QPointF offset, QSizeF size);
// The centre of a ground cell as a normalised grid point; none for an object target or none.
[[nodiscard]] std::optional<QPointF> sceneWorldCellCenter(const std::optional<SceneWorldSemanticTarget> &target);
[[nodiscard]] inline std::optional<QPointF> sceneWorldBuildPoint(const std::optional<SceneWorldSemanticTarget> &target)
{
    return sceneWorldCellCenter(target);
}
