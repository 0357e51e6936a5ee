/*
 * Checks the wording and the placement of the card shown for a scene object. One test resolves
 * intents against a small island into title, subtitle, button label, icon and enabled state. The
 * other gives the layout a canvas, a card size and a target rectangle and expects the card's
 * top-left corner. Both run through tables; the model is shared unchanged, while the one layout
 * object gets new obstacles before each placement.
 */
#include "features/island_scene/interaction/scene_contextual_action.h"

#include <gtest/gtest.h>

namespace {

using Resolver = SceneContextualActionPresentationResolver;

// Titles of decorations and furniture are looked up through assetKey: "lamp" leads to an asset
// whose name is only spaces, "named" to one with spaces around its name, and "bench" to no asset
// at all. The hall and the room carry their own names.
IslandSceneViewModel island()
{
    IslandSceneViewModel model;
    IslandSceneDecoration lamp;
    lamp.id = QStringLiteral("lamp");
    lamp.assetKey = QStringLiteral("lamp-1");
    model.decorations.append(lamp);
    IslandSceneDecoration named = lamp;
    named.id = QStringLiteral("named");
    named.assetKey = QStringLiteral("lamp-2");
    model.decorations.append(named);
    IslandSceneFurniture bench;
    bench.id = QStringLiteral("bench");
    bench.assetKey = QStringLiteral("bench-1");
    model.furniture.append(bench);
    IslandSceneAsset blank;
    blank.assetKey = QStringLiteral("lamp-1");
    blank.name = QStringLiteral("   ");
    IslandSceneAsset lantern;
    lantern.assetKey = QStringLiteral("lamp-2");
    lantern.name = QStringLiteral(" 灯笼 ");
    model.assets = {blank, lantern};
    IslandSceneBuilding hall;
    hall.id = QStringLiteral("hall");
    hall.name = QStringLiteral("音乐厅");
    model.buildings.append(hall);
    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("room-1");
    room.name = QStringLiteral("夜谈");
    room.capacity = 8;
    room.activeParticipantCount = 3;
    model.voiceRooms.append(room);
    return model;
}

// The trigger keeps its default. The label passed here appears on the expected cards except for
// voice rooms, whose button text follows the call state instead.
SceneInteractionIntent intent(SceneObjectKind kind, const QString &id, SceneInteractionAction action,
                              std::optional<SceneInteractionPanel> panel = std::nullopt)
{
    return {.target = {kind, id}, .interaction = {true, action, QStringLiteral("看看"), panel}};
}

TEST(SceneContextualActionPresentation, ByIntentAndObject)
{
    const IslandSceneViewModel model = island();
    using P = SceneContextualActionPresentation;
    using I = SceneContextualActionIcon;
    // A blank or absent asset name falls back to a generic title for the kind. When connecting and
    // inCall are both true, the texts are those of the running call, yet the button is disabled as
    // in the connecting case. An id the model does not hold gives no card.
    struct Case {
        const char *what;
        SceneInteractionIntent intent;
        bool connecting, inCall;
        std::optional<P> expected;
    } cases[] = {
        {"blank asset name", intent(SceneObjectKind::decoration, "lamp", SceneInteractionAction::showInfo), false, false,
         P{"岛屿装饰", "装饰 · 信息", "看看", I::park, true}},
        {"trimmed asset name", intent(SceneObjectKind::decoration, "named", SceneInteractionAction::showInfo), false,
         false, P{"灯笼", "装饰 · 信息", "看看", I::park, true}},
        {"furniture", intent(SceneObjectKind::furniture, "bench", SceneInteractionAction::showInfo), false, false,
         P{"岛屿家具", "家具 · 信息", "看看", I::chair, true}},
        {"panel", intent(SceneObjectKind::building, "hall", SceneInteractionAction::openPanel, SceneInteractionPanel::musicRoom),
         false, false, P{"音乐厅", "建筑 · 音乐播放室", "看看", I::homeWork, true}},
        {"room idle", intent(SceneObjectKind::voiceRoom, "room-1", SceneInteractionAction::voiceRoom), false, false,
         P{"夜谈", "3/8 人在线", "加入通话", I::voiceOver, true}},
        {"room connecting", intent(SceneObjectKind::voiceRoom, "room-1", SceneInteractionAction::voiceRoom), true, false,
         P{"夜谈", "正在连接 · 3/8 人在线", "连接中", I::voiceOver, false}},
        {"room current and joining", intent(SceneObjectKind::voiceRoom, "room-1", SceneInteractionAction::voiceRoom), true,
         true, P{"夜谈", "正在通话 · 3/8 人在线", "退出通话", I::voiceOver, false}},
        {"room gone", intent(SceneObjectKind::voiceRoom, "room-9", SceneInteractionAction::voiceRoom), false, false,
         std::nullopt},
        {"object gone", intent(SceneObjectKind::building, "gone", SceneInteractionAction::showInfo), false, false,
         std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Resolver::resolve(c.intent, c.connecting, c.inCall, model), c.expected) << c.what;
    }
    // Title and subtitle are compared after trimming, so these two count as equal and the subtitle
    // is dropped.
    EXPECT_FALSE((P{" 夜谈", "夜谈 ", "x"}).showsSubtitle());
}

TEST(SceneContextualActionLayout, PlacesNextToTheTargetInsideTheCanvas)
{
    const QSizeF canvas(800, 600);
    const QSizeF card(320, 120);
    SceneContextualActionLayout layout{.topInset = 60, .bottomInset = 40};
    // The insets leave y 60 to 560. Below, above, right and left are tried in that order with a
    // gap of 8: the first target ends at y 260, so the card starts at 268, and x is 340 - 160 =
    // 180. For the tall target, below would end at 608 and above would start at -28, so the card
    // goes right, to 180 + 8 = 188.
    struct Case {
        const char *what;
        QRectF target;
        QList<QRectF> obstacles;
        QPointF expected;
    } cases[] = {
        {"below, centred", {300, 200, 80, 60}, {}, {180, 268}},
        {"below, clamped 16 from the edge", {0, 200, 40, 60}, {}, {16, 268}},
        {"above near the bottom", {300, 420, 80, 60}, {}, {180, 292}},
        {"right when neither fits", {100, 100, 80, 380}, {}, {188, 230}},
        {"left when right does not fit", {600, 100, 80, 380}, {}, {272, 230}},
        {"skips a blocked candidate", {300, 200, 80, 60}, {{0, 260, 800, 150}}, {180, 72}},
        {"touching an obstacle is no overlap", {300, 200, 80, 60}, {{0, 388, 800, 10}}, {180, 268}},
        {"below anyway when all are blocked", {300, 200, 80, 60}, {{0, 0, 800, 600}}, {180, 268}},
    };
    for (const Case &c : cases) {
        layout.obstacles = c.obstacles;
        EXPECT_EQ(layout.position(canvas, card, c.target), c.expected) << c.what;
    }
    layout.obstacles.clear();
    // A card of 320 cannot fit in 300, so x becomes 0 and the side margin is given up.
    EXPECT_EQ(layout.position({300, 600}, card, {100, 100, 40, 40}).x(), 0) << "narrow canvas";
    // The width is capped at 320 and otherwise leaves 16 on both sides: 200 - 32 = 168, while 20 -
    // 32 is raised to 0. The height limit is what the insets leave, 600 - 60 - 40 = 500.
    EXPECT_EQ(layout.cardWidth(800), 320);
    EXPECT_EQ(layout.cardWidth(200), 168);
    EXPECT_EQ(layout.cardWidth(20), 0);
    EXPECT_EQ(layout.maxCardHeight(600), 500);
}

} // namespace
