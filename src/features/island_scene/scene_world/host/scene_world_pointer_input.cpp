/*
 * Writes a pointer input as JSON for the page, refusing types and positions it cannot send, and
 * turns surface offsets and ground cells into normalised coordinates, giving none for those out of
 * range.
 */
#include "features/island_scene/scene_world/host/scene_world_pointer_input.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <cmath>

Json SceneWorldPointerInput::toJson() const
{
    const bool known = type == QLatin1String("down") || type == QLatin1String("move") || type == QLatin1String("up")
                       || type == QLatin1String("cancel") || type == QLatin1String("hover");
    if (!known || !std::isfinite(x) || !std::isfinite(y)) {
        throw FormatError("SCENE_POINTER_INVALID");
    }
    const char *pointerType = kind == SceneWorldPointerKind::mouse   ? "mouse"
                              : kind == SceneWorldPointerKind::touch ? "touch"
                                                                     : "pen";
    Json json = Json::object();
    json["type"] = type.toStdString();
    json["pointerId"] = pointerId;
    json["pointerType"] = pointerType;
    json["x"] = x;
    json["y"] = y;
    json["button"] = button;
    json["buttons"] = buttons;
    json["isPrimary"] = isPrimary;
    return json;
}

std::optional<QPointF> sceneWorldNdc(QPointF offset, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    const double x = offset.x();
    const double y = offset.y();
    // Rejecting a zero size guards the divisions below. The edges count as inside, so x equal to w
    // gives 1.
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0 || !std::isfinite(x) || !std::isfinite(y) || x < 0
        || x > w || y < 0 || y > h) {
        return std::nullopt;
    }
    // The y axis is flipped: on an 800 by 600 surface, (200, 150) becomes (-0.5, 0.5).
    return QPointF(x / w * 2 - 1, 1 - y / h * 2);
}

std::optional<QPointF> sceneWorldCellCenter(const std::optional<SceneWorldSemanticTarget> &target)
{
    const auto *ground = target ? std::get_if<SceneWorldGroundTarget>(&*target) : nullptr;
    if (!ground || ground->x < 0 || ground->x > 63 || ground->z < 0 || ground->z > 63) {
        return std::nullopt;
    }
    // The half moves from a cell's corner to its centre: cell (0, 63) gives (0.0078125,
    // 0.9921875).
    return QPointF((ground->x + 0.5) / 64, (ground->z + 0.5) / 64);
}
