#pragma once

// What the scene-world page can point at: a ground cell of the 64 x 64 grid or a scene object
// (one of the 21 object kinds, with the id the page knows it by), the tap gesture a page tap
// carries, and the decoding of both from the page's JSON. Page events and raycast answers name
// their target this way.
//
//   std::optional<SceneWorldSemanticTarget> target = sceneWorldTargetFromJson(event["target"]);

#include "shared/json/json_fwd.h"

#include <QPointF>
#include <QString>

#include <optional>
#include <variant>

struct SceneWorldGroundTarget final {
    int x = 0;
    int z = 0;
    bool operator==(const SceneWorldGroundTarget &) const = default;
};

struct SceneWorldObjectTarget final {
    QString kind;
    QString objectId;
    bool operator==(const SceneWorldObjectTarget &) const = default;
};

using SceneWorldSemanticTarget = std::variant<SceneWorldGroundTarget, SceneWorldObjectTarget>;

// The object kinds the page may name.
[[nodiscard]] bool isSceneWorldObjectKind(const QString &kind);

// None for an absent or null value; a ground target for an object without "kind" and
// "objectId" (integer "x" and "z" in 0..63); else an object target. FormatError
// "SCENE_NATIVE_TARGET" for anything else.
[[nodiscard]] std::optional<SceneWorldSemanticTarget> sceneWorldTargetFromJson(const Json *value);

enum class SceneWorldPointerKind { mouse, touch, stylus, invertedStylus };

struct SceneWorldTapGesture final {
    SceneWorldPointerKind kind = SceneWorldPointerKind::mouse;
    QPointF position;

    // "mouse", "touch" or "pen" with finite x, y in 0..16384; else none.
    [[nodiscard]] static std::optional<SceneWorldTapGesture> tryParse(const QString &pointerKind, double x, double y);
};

struct SceneWorldSemanticArbiter final {
    // True when the two targets differ (two nones are equal).
    [[nodiscard]] static bool hoverChanged(const std::optional<SceneWorldSemanticTarget> &previous,
                                           const std::optional<SceneWorldSemanticTarget> &next)
    {
        return previous != next;
    }
};
