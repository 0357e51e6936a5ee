// The occupancy badge of a voice room: where it stands for an anchor (inside the canvas), how wide
// its avatars are, its tooltip, whether a tap acts, the avatars it shows, its hover and its mouse
// region's key, a pan that cancels the tap, and what assistive technology is told: a button,
// enabled only where a press selects the room, only while the room can be acted on.

#include "features/island_scene/canvas/voice_room_occupancy_layout.h"
#include "features/island_scene/presentation/interaction/voice_room_occupancy_badge.h"

#include "features/media/presentation/vantrel_user_avatar.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace L = VoiceRoomOccupancyLayout;

// The names carry outer spaces on purpose, so that the tooltip test can see them trimmed. The
// active count is set to match the list.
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
    // The badge is 104 by 48, centred on the anchor with its top 66 above it: (200, 200) gives 200
    // - 52 = 148 and 200 - 66 = 134. The other rows are moved inside: at x = 799 the left edge
    // stops at 800 - 104 = 696. A canvas of 90 is narrower than the badge, which then starts at 0.
    for (const Row &row : {Row{{200, 200}, {800, 600}, {148, 134, 104, 48}}, Row{{10, 10}, {800, 600}, {0, 0, 104, 48}},
                           Row{{799, 599}, {800, 600}, {696, 533, 104, 48}}, Row{{40, 300}, {90, 600}, {0, 234, 104, 48}}}) {
        EXPECT_EQ(L::badgeRect(row.anchor, row.canvas), row.expected) << row.anchor.x() << "," << row.anchor.y();
    }
    EXPECT_EQ(L::pillWidth(1), 24);
    // The first avatar takes 24 and each further place 18. Five people fill five places, four
    // avatars and the count, which gives 24 + 4 * 18 = 96.
    EXPECT_EQ(L::pillWidth(5), 96);
    EXPECT_EQ(L::hiddenCount(5), 1);
}

TEST(VoiceRoomOccupancyLayout, TheTooltipNamesThePeopleAndATapActsOnlyOnAnEnabledInteraction)
{
    IslandSceneVoiceRoom room = roomWith(2);
    EXPECT_EQ(L::tooltip(room), QStringLiteral("夜谈\n成员0、成员1"));
    // A name of spaces and an empty one are both left out, and with no name remaining the tooltip
    // says that there are no members.
    room.participants[0].displayName = QStringLiteral("  ");
    room.participants[1].displayName.clear();
    EXPECT_EQ(L::tooltip(room), QStringLiteral("夜谈\n暂无成员"));

    EXPECT_FALSE(L::isInteractive(room));
    room.interaction = SceneInteraction{.enabled = true, .action = SceneInteractionAction::voiceRoom};
    EXPECT_TRUE(L::isInteractive(room));
    room.interaction->panel = SceneInteractionPanel{};
    EXPECT_FALSE(L::isInteractive(room)) << "a panel belongs only to the open-panel action";
    room.interaction->enabled = false;
    // The panel is removed again, so that the disabled flag alone keeps the badge from reacting in
    // the click below.
    room.interaction->panel.reset();

    int taps = 0;
    VoiceRoomOccupancyBadge badge(room, false, {.onTap = [&] { ++taps; }});
    EXPECT_EQ(badge.objectName(), QStringLiteral("voice-room-occupancy-vr_1"));
    QWidget *region = badge.findChild<QWidget *>(QStringLiteral("voice-room-occupancy-hover-vr_1"));
    ASSERT_NE(region, nullptr) << "the mouse region has a key of its own";
    EXPECT_EQ(region->geometry(), badge.rect());
    // The region covers the whole badge, so it has to let mouse events through for clicks to reach
    // the badge underneath.
    EXPECT_TRUE(region->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Both names are still blank from the tooltip checks above, which is why no members are
    // announced.
    EXPECT_EQ(badge.accessibleName(), QStringLiteral("语音房：夜谈，暂无成员"));
    QTest::mouseClick(&badge, Qt::LeftButton, {}, badge.rect().center());
    EXPECT_EQ(taps, 0) << "a disabled room's badge shows but does not react";
    room.interaction->enabled = true;
    // The same click as before now counts, so the enabled flag made the difference and not the
    // place that was clicked.
    badge.update(room, true);
    QTest::mouseClick(&badge, Qt::LeftButton, {}, badge.rect().center());
    EXPECT_EQ(taps, 1);
}

TEST(VoiceRoomOccupancyBadge, ShowsFourAvatarsHoversOnlyWhenInteractiveAndAPanCancelsTheTap)
{
    IslandSceneVoiceRoom room = roomWith(5);
    room.participants[0].avatarMediaId = QStringLiteral("med_1");
    int taps = 0;
    int cancels = 0;
    int presses = 0;
    QStringList hovers;
    // Each callback has its own counter, so the test can tell a pointer tap from an accessible
    // selection. A hover without a room id is noted as "-".
    VoiceRoomOccupancyBadge badge(room, false,
                                  {.onTap = [&] { ++taps; },
                                   .onHover = [&](std::optional<QString> id) { hovers << id.value_or(QStringLiteral("-")); },
                                   .onCancelTap = [&] { ++cancels; },
                                   .onSelectSemantically = [&] { ++presses; }},
                                  {.islandId = QStringLiteral("isl_1")});
    // Fetched once and used across the later updates, so role, state and actions have to follow
    // the badge's current room.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&badge);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText) << "a room that cannot be acted on is no button";
    EXPECT_TRUE(accessible->state().disabled);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("语音房：") + L::tooltip(room).replace('\n', QStringLiteral("，")));
    ASSERT_NE(accessible->actionInterface(), nullptr);
    EXPECT_TRUE(accessible->actionInterface()->actionNames().isEmpty());
    // Presses the way assistive technology does, through the action interface and without a mouse
    // event. The wait lets the click animation finish before the counters are read.
    const auto press = [&] {
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTest::qWait(250); // the press plays the button's short click
    };
    press();
    EXPECT_EQ(presses, 0) << "a room without an enabled interaction is not selected";
    const QList<VantrelUserAvatar *> avatars = badge.avatars();
    ASSERT_EQ(avatars.size(), 4) << "four avatars and the +1";
    EXPECT_EQ(avatars[0]->options().avatarMediaId, QStringLiteral("med_1"));
    EXPECT_EQ(avatars[0]->options().frameStyle, AvatarFrameStyle::overlap);
    EXPECT_EQ(avatars[0]->options().islandId, QStringLiteral("isl_1"));
    // 96 wide pill centred in the 104 wide badge, 6 inside: the avatars stand 18 apart from x = 4.
    EXPECT_EQ(avatars[0]->geometry(), QRect(4, 12, 24, 24));
    // The fourth avatar stands three steps of 18 to the right of the first: 4 + 3 * 18 = 58.
    EXPECT_EQ(avatars[3]->geometry(), QRect(58, 12, 24, 24));
    EXPECT_TRUE(avatars[0]->testAttribute(Qt::WA_TransparentForMouseEvents));

    QEvent leave(QEvent::Leave);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&badge, &enter);
    QApplication::sendEvent(&badge, &leave);
    // The single "-" comes from the leave event. Entering reported nothing, while leaving still
    // clears a mark.
    EXPECT_EQ(hovers, QStringList{QStringLiteral("-")}) << "a room without an enabled interaction is not marked";
    room.interaction = SceneInteraction{.enabled = true, .action = SceneInteractionAction::voiceRoom};
    badge.update(room, false);
    EXPECT_EQ(badge.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_FALSE(accessible->state().disabled);
    EXPECT_EQ(accessible->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    // Drops the "-" of the first round, so that the next comparison sees one enter and one leave
    // only.
    hovers.clear();
    QApplication::sendEvent(&badge, &enter);
    QApplication::sendEvent(&badge, &leave);
    EXPECT_EQ(hovers, (QStringList{QStringLiteral("vr_1"), QStringLiteral("-")}));
    press();
    EXPECT_EQ(presses, 1) << "the accessible press selects the room";
    EXPECT_EQ(taps, 0) << "and is no pointer tap";

    const QPoint from = badge.rect().center();
    QTest::mousePress(&badge, Qt::LeftButton, {}, from);
    // Built by hand so that the left button counts as held while no button caused the event, as in
    // a real drag. The 30 pixels sideways are enough to be taken for a pan.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(30, 0)), badge.mapToGlobal(QPointF(from + QPoint(30, 0))),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&badge, &move);
    QTest::mouseRelease(&badge, Qt::LeftButton, {}, from + QPoint(30, 0));
    EXPECT_EQ(cancels, 1) << "the start of a pan cancels the tap";
    EXPECT_EQ(taps, 0);
    // A full click after the cancelled one shows that the pan leaves nothing behind: the tap
    // counts and no second cancel is reported.
    QTest::mouseClick(&badge, Qt::LeftButton, {}, from);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(cancels, 1);

    room.participants.removeLast();
    room.participants.removeLast();
    badge.update(room, false);
    // The active count still says 5, so the number of avatars follows the list of participants,
    // now three.
    EXPECT_EQ(badge.avatars().size(), 3);

    // Interactive, but with no selection to offer: a button that is not enabled.
    VoiceRoomOccupancyBadge unselectable(room, false, {.onTap = [&] { ++taps; }});
    QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(&unselectable);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->role(), QAccessible::Button);
    EXPECT_TRUE(plain->state().disabled);
}

} // namespace
