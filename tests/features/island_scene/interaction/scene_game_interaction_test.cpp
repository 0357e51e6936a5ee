/*
 * Drives a game and its interaction layer together, with taps entering through the game and coming
 * out as recorded intents, misses and ground moves. The harness runs on a virtual scheduler, so
 * the double-tap window passes only when a test advances it. The tests cover the tap sequence,
 * cancellation by a mode change, reuse of the lookup indices, and the cases in which walking,
 * hovering and tapping are refused.
 */
#include "features/island_scene/interaction/scene_game_interaction.h"

#include "features/island_scene_model/game/systems/scene_object_geometry.h"
#include "features/island_scene/game/scene_game_fixture.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using namespace std::chrono_literals;

// The interaction is built on *game and is declared after it, so it is destroyed first. The
// callbacks capture this, which ties them to the harness object they were created in.
struct InteractionHarness : SceneGameHarness {
    std::unique_ptr<VantrelIslandGame> game;
    std::unique_ptr<SceneGameInteraction> interaction;
    QStringList events;
    QList<IslandSceneGridPoint> moves;

    explicit InteractionHarness(IslandSceneViewModel model = sampleIsland())
    {
        game = makeGame(share(std::move(model)));
        surface.attach(*game);
        interaction = std::make_unique<SceneGameInteraction>(
            *game, scheduler,
            SceneGameInteraction::Callbacks{
                .onIntent =
                    [this](const SceneInteractionIntent &intent) {
                        events << (intent.trigger == SceneInteractionTrigger::select ? "select:" : "activate:")
                                      + intent.target.id;
                    },
                .onMiss = [this] { events << "miss"; },
                .onGroundMove = [this](IslandSceneGridPoint p, IslandSceneMovementCause) { moves << p; }});
    }

    // The result is dereferenced unchecked, so the id must exist in the current model. The mapper
    // is fetched anew, which keeps the point right after a resize.
    QPointF centreOf(SceneObjectKind kind, const QString &id)
    {
        return SceneTargetBoundsResolver(*game->viewModel(), *game->coordinateMapper())
            .resolve(SceneHitTarget{kind, id})
            ->center();
    }
    void tap(QPointF p) { game->dispatchTapUp({p, ScenePointerDeviceKind::mouse}); }
};

TEST(SceneGameInteraction, EngineTapsSelectActivateAndWalk)
{
    InteractionHarness h;
    const QPointF room = h.centreOf(SceneObjectKind::voiceRoom, "room-7");
    h.tap(room);
    // 120 ms and 10 px are within the double-tap limits, so the second tap activates what the
    // first one selected.
    h.scheduler.advance(120ms);
    h.tap(room + QPointF(10, 0));
    ASSERT_EQ(h.events, (QStringList{"select:room-7", "activate:room-7"}));

    // Empty ground: a miss, then a walk to a walkable point near the tap.
    const QPointF ground = h.game->coordinateMapper()->sceneToWorld(0.5, 0.8);
    h.tap(ground);
    EXPECT_EQ(h.events.last(), "miss");
    ASSERT_EQ(h.moves.size(), 1);
    const QPointF landed = h.game->coordinateMapper()->sceneToWorld(h.moves[0].x, h.moves[0].y);
    EXPECT_TRUE(h.interaction->walkabilityIndex()->isWalkable(landed));
    // The walk may end beside the tapped point when that point is not walkable, but no more than
    // 96 world units from it.
    EXPECT_LE(std::hypot(landed.x() - ground.x(), landed.y() - ground.y()), 96.0);
    // The miss has also ended the wait, so the next tap on an object would start with a select.
    EXPECT_FALSE(h.interaction->isWaitingForSecondTap());
}

TEST(SceneGameInteraction, GameCancellationsEndAPendingDoubleTap)
{
    InteractionHarness h;
    const QPointF room = h.centreOf(SceneObjectKind::voiceRoom, "room-7");
    h.tap(room);
    // Build mode and back within the window: the game cancelled the pending gesture.
    h.game->updateScene(SceneInteractionMode::build, std::nullopt, h.game->viewModel(), false);
    h.game->updateScene(SceneInteractionMode::normal, std::nullopt, h.game->viewModel(), false);
    // No virtual time has passed since the first tap. Without the cancellation this tap would be
    // the second of a pair and would activate; it selects and opens a new wait.
    h.tap(room);
    // A tap that names its target carries no position, yet it completes the wait opened by the
    // positioned tap before it.
    h.interaction->handleTargetTap({SceneObjectKind::voiceRoom, "room-7"}, ScenePointerDeviceKind::mouse);
    EXPECT_EQ(h.events, (QStringList{"select:room-7", "select:room-7", "activate:room-7"}));
}

TEST(SceneGameInteraction, IndicesAreReusedUntilTheirKeyChanges)
{
    InteractionHarness h;
    // The comparisons are by identity: asking again without a change must hand back the same
    // index, and a new canvas size must yield another one, because object boxes and walkable areas
    // are computed in world coordinates.
    const auto hits = h.interaction->normalHitIndex();
    const auto walk = h.interaction->walkabilityIndex();
    EXPECT_EQ(h.interaction->normalHitIndex(), hits);
    EXPECT_EQ(h.interaction->walkabilityIndex(), walk);
    h.game->resize({1024, 700});
    EXPECT_NE(h.interaction->normalHitIndex(), hits);
    EXPECT_NE(h.interaction->walkabilityIndex(), walk);
}

TEST(SceneGameInteraction, BuildModeAndBadZonesRefuse)
{
    // A polygon of two points encloses no area, so the zone cannot be read. Ground moves are then
    // refused altogether instead of the zone being ignored.
    IslandSceneViewModel model = sampleIsland();
    model.protectedZones.append({QStringLiteral("bad"), SceneJsonObject(vantrel::test::parseJsonText(
                                                            R"({"polygon":[{"x":0.1,"y":0.1},{"x":0.2,"y":0.2}]})"))});
    InteractionHarness h(model);
    // An unreadable zone: no walking anywhere, the tap still clears the selection.
    h.tap(h.game->coordinateMapper()->sceneToWorld(0.5, 0.8));
    EXPECT_EQ(h.events, QStringList{"miss"});
    EXPECT_TRUE(h.moves.isEmpty());
    EXPECT_FALSE(h.interaction->requestGroundMove({0.5, 0.8}, IslandSceneMovementCause::direct));

    InteractionHarness open;
    EXPECT_TRUE(open.interaction->requestGroundMove({0.5, 0.8}, IslandSceneMovementCause::direct));
    // The same request passes with {0.5, 0.8}, so the refusals here come from the coordinates:
    // NaN, and 1.01, just past the upper end of the grid.
    EXPECT_FALSE(open.interaction->requestGroundMove({std::nan(""), 0.5}, IslandSceneMovementCause::direct));
    EXPECT_FALSE(open.interaction->requestGroundMove({1.01, 0.5}, IslandSceneMovementCause::direct));

    const QPointF room = open.centreOf(SceneObjectKind::voiceRoom, "room-7");
    // Hovering the same object twice reports a change only the first time.
    EXPECT_TRUE(open.interaction->updateHover(room).changed());
    EXPECT_FALSE(open.interaction->updateHover(room).changed());
    open.game->updateScene(SceneInteractionMode::build, std::nullopt, open.game->viewModel(), false);
    open.events.clear();
    open.tap(room);
    EXPECT_TRUE(open.events.isEmpty());
    EXPECT_FALSE(open.interaction->intentAt(room, SceneInteractionTrigger::select));
    // The pointer has not moved since the room was hovered, but in build mode the update drops the
    // hovered target.
    const auto cleared = open.interaction->updateHover(room);
    EXPECT_EQ(cleared.current, std::nullopt);
    EXPECT_FALSE(open.interaction->requestGroundMove({0.5, 0.8}, IslandSceneMovementCause::direct));
}

} // namespace
