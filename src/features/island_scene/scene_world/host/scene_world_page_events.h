#pragma once

// The page's own events, validated strictly: a view was drawn, the user hovered, tapped or
// dragged something, the camera moved, the edit preview changed, the rendering context was lost
// or restored. Each becomes one typed SceneWorldSemanticEvent for the shell; content that breaks
// the rules is a FormatError (the session then fails with "SCENE_NATIVE_EVENT_INVALID").
//
//   auto event = parseSceneWorldPageEvent(message["event"], request, scale, session.coordinatesStable());

#include "features/island_scene/scene_world/host/scene_world_host_identity.h"
#include "features/island_scene/scene_world/host/scene_world_semantic_target.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <optional>

enum class SceneWorldEventKind { view, hover, tap, tapCancel, editPointer, camera, preview, context };

struct SceneWorldSemanticEvent final {
    SceneWorldHostRequest request;
    SceneWorldEventKind kind = SceneWorldEventKind::view;
    // hover, tap, editPointer.
    std::optional<SceneWorldSemanticTarget> target;
    // tap: none when the page's pointer kind or position is not one the shell takes.
    std::optional<SceneWorldTapGesture> gesture;
    // editPointer: "down", "move", "up" or "cancel"; context: "lost" or "restored".
    QString phase;
    // preview.
    int operationCount = 0;
    bool valid = false;
};

// Page pixels to the surface's logical pixels: requested size over the page's actual size.
struct SceneWorldPixelScale final {
    double x = 1;
    double y = 1;
};

// None for an event the shell does not get: a "quality" report, or a hover, tap or edit-pointer
// event while the page's coordinates are not stable. FormatError for invalid content.
[[nodiscard]] std::optional<SceneWorldSemanticEvent> parseSceneWorldPageEvent(const Json &event,
                                                                              const SceneWorldHostRequest &request,
                                                                              SceneWorldPixelScale scale,
                                                                              bool coordinatesStable);
