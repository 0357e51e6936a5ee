#pragma once

// SceneObjectPaintContext: everything a procedural painter may read besides the canvas and the
// object's rectangle. The caller builds one per painted object:
//
//   const SceneObjectPaintContext context{
//       .palette = ambient.current(),
//       .motionPolicy = animated ? policy : policy.withoutMotion(),
//       .time = animated ? sceneSeconds : 0.0,
//       .objectId = room.id,
//       .activeParticipantCount = room.activeParticipantCount,
//       .hasPassword = room.hasPassword,
//       .interactive = true,
//       .emphasis = hovered ? 1.0 : 0.0,
//   };

#include "features/island_scene_model/runtime/visuals/island_scene_voice_warmth_level.h"
#include "features/island_scene_model/runtime/visuals/scene_motion_policy.h"
#include "features/island_scene_model/runtime/visuals/scene_voice_warmth_visuals.h"
#include "shared/scene/scene_visual_palette.h"

#include <QString>

#include <cstdint>
#include <optional>

struct SceneObjectPaintContext final {
    SceneVisualPalette palette = SceneVisualPalette::day();
    SceneMotionPolicy motionPolicy;
    double time = 0;                      // seconds; 0 when the object is not animated
    QString objectId;                     // or the palette asset's id in previews
    std::int64_t activeParticipantCount = 0; // voice rooms: people in the room
    bool hasPassword = false;             // voice rooms: locked by a password
    bool interactive = false;             // the game reports the object as an interactive target
    double emphasis = 0;                  // 1.0 while hovered, else 0.0
    std::optional<IslandSceneVoiceWarmthLevel> voiceWarmthLevel;
    std::optional<SceneVoiceWarmthBurst> voiceWarmthBurst;

    // stableHash of objectId: painters take it modulo a small count for a variant that never
    // changes for the same object.
    [[nodiscard]] std::int64_t stableVariant() const;
    // The palette's sky has a relative luminance below 0.45 (NaN is not dark).
    [[nodiscard]] bool isDark() const { return palette.hasNightSky(); }
    [[nodiscard]] bool allowsAnimation() const { return motionPolicy.allowsAnimation(); }
    // time when animation is allowed and time is finite, else none: painters take their fixed
    // frame then.
    [[nodiscard]] std::optional<double> animationTime() const;
};
