/*
 * Turns loosely typed page data into checked targets and tap gestures. A malformed target throws
 * through invalidTarget, while a tap that cannot be read merely gives none; cell and
 * isSceneWorldObjectKind do the range and name checks for sceneWorldTargetFromJson.
 */
#include "features/island_scene/scene_world/host/scene_world_semantic_target.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <array>
#include <cmath>

namespace {

// The size is spelled out, so a new kind needs a larger count: too many entries fail to compile,
// too few leave null pointers at the end.
constexpr std::array<const char *, 21> kObjectKinds{
    "CAMPFIRE", "HOUSE", "WORKSHOP",     "RADIO_TOWER", "LIBRARY", "CAFE",       "RESCUE_CENTER",
    "DORM",     "GAME_ROOM", "TEXT_CHAT_ROOM", "MUSIC_ROOM", "VOICE_ROOM", "DOCK", "TREE",
    "LAMP",     "BENCH", "SIGN", "FLOWER_PATCH", "CAT_BED", "BOOK_STACK", "RAIN_PUDDLE"};

[[noreturn]] void invalidTarget()
{
    throw FormatError("SCENE_NATIVE_TARGET");
}

bool absent(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

int cell(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        invalidTarget();
    }
    // Read wide and narrowed only after the range check: 4294967301 cut to 32 bits first would
    // pass as cell 5.
    const auto value = it->get<std::int64_t>();
    if (value < 0 || value > 63) {
        invalidTarget();
    }
    return static_cast<int>(value);
}

} // namespace

bool isSceneWorldObjectKind(const QString &kind)
{
    for (const char *known : kObjectKinds) {
        if (kind == QLatin1String(known)) {
            return true;
        }
    }
    return false;
}

std::optional<SceneWorldSemanticTarget> sceneWorldTargetFromJson(const Json *value)
{
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_object()) {
        invalidTarget();
    }
    // Null counts as missing here, so {"kind": null, "x": 3, "z": 60} is ground cell (3, 60). With
    // just one of the two keys present the value is no ground target and fails the check below.
    if (absent(*value, "kind") && absent(*value, "objectId")) {
        return SceneWorldGroundTarget{cell(*value, "x"), cell(*value, "z")};
    }
    const auto kind = value->find("kind");
    const auto id = value->find("objectId");
    if (kind == value->end() || !kind->is_string() || id == value->end() || !id->is_string()) {
        invalidTarget();
    }
    SceneWorldObjectTarget target{QString::fromStdString(kind->get<std::string>()),
                                  QString::fromStdString(id->get<std::string>())};
    // The length counts UTF-16 units, so a character outside the basic plane uses two of the 128.
    if (!isSceneWorldObjectKind(target.kind) || target.objectId.isEmpty() || target.objectId.size() > 128) {
        invalidTarget();
    }
    for (const QChar c : target.objectId) {
        if (c.unicode() < 0x20) {
            invalidTarget();
        }
    }
    return target;
}

std::optional<SceneWorldTapGesture> SceneWorldTapGesture::tryParse(const QString &pointerKind, double x, double y)
{
    SceneWorldPointerKind kind;
    if (pointerKind == QLatin1String("mouse")) {
        kind = SceneWorldPointerKind::mouse;
    } else if (pointerKind == QLatin1String("touch")) {
        kind = SceneWorldPointerKind::touch;
    } else if (pointerKind == QLatin1String("pen")) {
        kind = SceneWorldPointerKind::stylus;
    } else {
        return std::nullopt;
    }
    const auto inRange = [](double v) { return std::isfinite(v) && v >= 0 && v <= 16384; };
    if (!inRange(x) || !inRange(y)) {
        return std::nullopt;
    }
    return SceneWorldTapGesture{kind, QPointF(x, y)};
}
