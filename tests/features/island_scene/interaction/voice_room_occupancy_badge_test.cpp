// The occupancy badge of a voice room: where it stands for an anchor (inside the canvas), how wide
// its avatars are, its tooltip, and whether a tap acts.

#include "features/island_scene/canvas/voice_room_occupancy_layout.h"
#include "features/island_scene/presentation/interaction/voice_room_occupancy_badge.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace L = VoiceRoomOccupancyLayout;

IslandSceneVoiceRoom roomWith(int people)
{
    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("vr_1");
    room.name = QStringLiteral("夜谈");
    for (int i = 0; i < people; ++i)
        room.participants.append({QStringLiteral("p%1").arg(i), QStringLiteral(" 成员%1 ").arg(i), std::nullopt});
    room.activeParticipantCount = people;
    return room;
}

TEST(VoiceRoomOccupancyLayout, TheBadgeStandsAboveItsAnchorAndInsideTheCanvas)
{
    struct Row {
        QPointF anchor;
        QSizeF canvas;
        QRectF expected;
    };
    for (const Row &row : {Row{{200, 200}, {800, 600}, {148, 134, 104, 48}}, Row{{10, 10}, {800, 600}, {0, 0, 104, 48}},
                           Row{{799, 599}, {800, 600}, {696, 533, 104, 48}}, Row{{40, 300}, {90, 600}, {0, 234, 104, 48}}}) {
        EXPECT_EQ(L::badgeRect(row.anchor, row.canvas), row.expected) << row.anchor.x() << "," << row.anchor.y();
    }
    EXPECT_EQ(L::pillWidth(1), 24);
    EXPECT_EQ(L::pillWidth(5), 96);
    EXPECT_EQ(L::hiddenCount(5), 1);
}

TEST(VoiceRoomOccupancyLayout, TheTooltipNamesThePeopleAndATapActsOnlyOnAnEnabledInteraction)
{
    IslandSceneVoiceRoom room = roomWith(2);
    EXPECT_EQ(L::tooltip(room), QStringLiteral("夜谈\n成员0、成员1"));
    room.participants[0].displayName = QStringLiteral("  ");
    room.participants[1].displayName.clear();
    EXPECT_EQ(L::tooltip(room), QStringLiteral("夜谈\n暂无成员"));

    EXPECT_FALSE(L::isInteractive(room));
    room.interaction = SceneInteraction{.enabled = true, .action = SceneInteractionAction::voiceRoom};
    EXPECT_TRUE(L::isInteractive(room));
    room.interaction->panel = SceneInteractionPanel{};
    EXPECT_FALSE(L::isInteractive(room)) << "a panel belongs only to the open-panel action";
    room.interaction->enabled = false;
    room.interaction->panel.reset();

    int taps = 0;
    VoiceRoomOccupancyBadge badge(room, false, [&] { ++taps; });
    EXPECT_EQ(badge.objectName(), QStringLiteral("voice-room-occupancy-vr_1"));
    EXPECT_EQ(badge.accessibleName(), QStringLiteral("语音房：夜谈，暂无成员"));
    QTest::mouseClick(&badge, Qt::LeftButton, {}, badge.rect().center());
    EXPECT_EQ(taps, 0) << "a disabled room's badge shows but does not react";
    room.interaction->enabled = true;
    badge.update(room, true);
    QTest::mouseClick(&badge, Qt::LeftButton, {}, badge.rect().center());
    EXPECT_EQ(taps, 1);
}

} // namespace
