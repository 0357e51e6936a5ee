#pragma once

// Where the occupancy badge of a voice room stands over the scene and what it shows: a 104 × 48
// box above and centred on the room's anchor, kept inside the canvas; a pill of at most four
// overlapping 24 px avatars (18 apart) and a "+n" for the others; a tooltip of the room's name
// over the participants' names.

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace VoiceRoomOccupancyLayout {

inline constexpr double badgeWidth = 104;
inline constexpr double badgeHeight = 48;
inline constexpr int shownAvatars = 4;
inline constexpr double avatarSize = 24;
inline constexpr double avatarStep = 18;

[[nodiscard]] QRectF badgeRect(QPointF anchor, QSizeF canvas);
// The width of the avatars of a room with `participants` people (24 for one, 96 for five).
[[nodiscard]] double pillWidth(int participants);
[[nodiscard]] int hiddenCount(int participants);
[[nodiscard]] QString tooltip(const IslandSceneVoiceRoom &room);
// Whether a tap on the badge acts: an enabled interaction whose panel is set exactly for the
// open-panel action.
[[nodiscard]] bool isInteractive(const IslandSceneVoiceRoom &room);

} // namespace VoiceRoomOccupancyLayout
