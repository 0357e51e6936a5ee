// The running scene driven by synthetic mouse events: hover, select, act and walk. Runs on the
// offscreen platform, and once more on a real X server (Xvfb) where one is installed.

#include "features/island_scene/presentation/interaction/scene_game_hover_tracker.h"

#include "base/async/virtual_scheduler.h"
#include "features/island_scene_model/game/systems/scene_object_geometry.h"
#include "features/island_scene/presentation/game/scene_game_view.h"
#include "support/json_text.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTest>

namespace {

IslandSceneViewModel island()
{
    IslandSceneViewModel model;
    model.islandId = QStringLiteral("isl-pointer");
    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("room-7");
    room.name = QStringLiteral("夜谈");
    room.x = 0.7;
    room.y = 0.3;
    room.capacity = 8;
    room.interaction = SceneInteraction{true, SceneInteractionAction::voiceRoom, QStringLiteral("进入语音房"), std::nullopt};
    model.voiceRooms.append(room);
    IslandSceneDecoration rock;
    rock.id = QStringLiteral("rock");
    rock.type = QStringLiteral("rock");
    rock.x = 0.3;
    rock.y = 0.6;
    model.decorations.append(rock); // no interaction: not hoverable
    // A protected strip across the middle of the island.
    model.protectedZones.append({QStringLiteral("plaza"), SceneJsonObject(vantrel::test::parseJsonText(
                                                              R"({"bounds":{"x":0.4,"y":0.45,"width":0.2,"height":0.1}})"))});
    return model;
}

TEST(SceneGamePointer, HoverSelectActivateAndWalk)
{
    // The double-tap window runs in virtual time; the clicks are real events.
    async::VirtualScheduler scheduler;
    VantrelIslandGame::Options options;
    options.viewModel = std::make_shared<const IslandSceneViewModel>(island());
    options.localTime = [] { return QTime(12, 0); };
    options.layers = IslandSceneLayerFactory::basic();
    VantrelIslandGame game(std::move(options));
    SceneGameView view;
    view.resize(800, 500);
    view.setGame(&game);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QStringList events;
    QList<IslandSceneGridPoint> walks;
    SceneGameInteraction interaction(
        game, scheduler,
        {.onIntent =
             [&](const SceneInteractionIntent &intent) {
                 events << (intent.trigger == SceneInteractionTrigger::select ? "select:" : "activate:") + intent.target.id;
             },
         .onMiss = [&] { events << "miss"; },
         .onGroundMove = [&](IslandSceneGridPoint p, IslandSceneMovementCause) { walks << p; }});
    QList<SceneInteractiveHoverTransition> hovers;
    SceneGameHoverTracker tracker(&view, interaction, [&](const auto &t) { hovers << t; });

    const auto mapper = game.coordinateMapper();
    const SceneTargetBoundsResolver bounds(*game.viewModel(), *mapper);
    const QPoint room = bounds.resolve(SceneHitTarget{SceneObjectKind::voiceRoom, "room-7"})->center().toPoint();
    const QPoint rock = bounds.resolve(SceneHitTarget{SceneObjectKind::decoration, "rock"})->center().toPoint();

    QTest::mouseMove(&view, rock);
    EXPECT_TRUE(hovers.isEmpty()) << "a plain decoration is not hoverable";
    QTest::mouseMove(&view, room);
    // On a real X server the pointer moves through the server, so its event arrives later.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return hovers.size() >= 1; }, 3000));
    ASSERT_EQ(hovers.size(), 1);
    EXPECT_EQ(hovers.last().current, (SceneHitTarget{SceneObjectKind::voiceRoom, "room-7"}));
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    view.grab().save(vantrel::test::outputDir(QStringLiteral("scene_game_pointer")) + QStringLiteral("/hover.png"));
    QTest::mouseMove(&view, rock);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return hovers.size() >= 2; }, 3000));
    ASSERT_EQ(hovers.size(), 2);
    EXPECT_EQ(hovers.last().current, std::nullopt);

    // Two clicks on the room: select, then activate; after the window a click selects again.
    QTest::mouseClick(&view, Qt::LeftButton, {}, room);
    scheduler.advance(std::chrono::milliseconds(299));
    QTest::mouseClick(&view, Qt::LeftButton, {}, room + QPoint(3, 0), 50);
    QTest::mouseClick(&view, Qt::LeftButton, {}, room, 400);
    scheduler.advance(std::chrono::milliseconds(301));
    QTest::mouseClick(&view, Qt::LeftButton, {}, room, 400);
    ASSERT_EQ(events, (QStringList{"select:room-7", "activate:room-7", "select:room-7", "select:room-7"}));

    // A click in the protected strip walks to the nearest point outside it.
    const QPointF plaza = mapper->sceneToWorld(0.5, 0.5);
    QTest::mouseClick(&view, Qt::LeftButton, {}, plaza.toPoint(), 400);
    EXPECT_EQ(events.last(), "miss");
    ASSERT_EQ(walks.size(), 1);
    const QPointF landed = mapper->sceneToWorld(walks[0].x, walks[0].y);
    const auto index = interaction.walkabilityIndex();
    EXPECT_TRUE(index->isWalkable(landed));
    const QRectF strip(mapper->sceneToWorld(0.4, 0.45), mapper->sceneToWorld(0.6, 0.55));
    EXPECT_FALSE(strip.adjusted(-10, -10, 10, 10).contains(landed)) << landed.x() << "," << landed.y();
    EXPECT_LE(std::hypot(landed.x() - plaza.x(), landed.y() - plaza.y()), 96.0 + 1e-9);
    view.setGame(nullptr);
}

} // namespace
