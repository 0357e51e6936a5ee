/*
 * Computes the geometry, tooltip text and tap rule of a voice room's occupancy badge from plain
 * values, without keeping state. The pill's width builds on hiddenCount, so the "+n" place and the
 * avatars follow the same limit.
 */
#include "features/island_scene/canvas/voice_room_occupancy_layout.h"

#include <QStringList>

#include <algorithm>

namespace VoiceRoomOccupancyLayout {

QRectF badgeRect(QPointF anchor, QSizeF canvas)
{
    // The inner max keeps the upper bound at 0 or more, as std::clamp needs on a canvas narrower
    // than the badge.
    const double left = std::clamp(anchor.x() - badgeWidth / 2, 0.0, std::max(canvas.width() - badgeWidth, 0.0));
    // An anchor at y 100 gives top 34 and bottom 82, so the badge ends 18 above the anchor.
    const double top = std::clamp(anchor.y() - 66, 0.0, std::max(canvas.height() - badgeHeight, 0.0));
    return {left, top, badgeWidth, badgeHeight};
}

int hiddenCount(int participants)
{
    return std::max(0, participants - shownAvatars);
}

double pillWidth(int participants)
{
    const int shown = std::min(participants, shownAvatars);
    const int places = shown + (hiddenCount(participants) > 0 ? 1 : 0);
    // The first place takes the full 24 and each further one adds 18: two people give 42. An empty
    // room still gets one avatar's width.
    return places <= 0 ? avatarSize : avatarSize + avatarStep * (places - 1);
}

QString tooltip(const IslandSceneVoiceRoom &room)
{
    QStringList names;
    for (const IslandSceneVoiceRoomParticipant &participant : room.participants) {
        const QString name = participant.displayName.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    // Blank names were skipped above, so a room whose participants all lack a name also gets the
    // "no members" text.
    if (names.isEmpty())
        return room.name + QStringLiteral("\n暂无成员");
    return room.name + QLatin1Char('\n') + names.join(QStringLiteral("、"));
}

bool isInteractive(const IslandSceneVoiceRoom &room)
{
    if (!room.interaction || !room.interaction->enabled)
        return false;
    const bool opensPanel = room.interaction->action == SceneInteractionAction::openPanel;
    // Equality refuses both mismatches: an open-panel action without a panel, and another action
    // that carries one.
    return opensPanel == room.interaction->panel.has_value();
}

} // namespace VoiceRoomOccupancyLayout
