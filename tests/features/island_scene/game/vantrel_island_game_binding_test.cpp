/*
 * Runs whole games on a headless surface and checks what an update keeps, drops or starts over. A
 * test builds a model, starts the game, feeds it updates of scene, warmth, characters or
 * preferences, and then reads the game's state together with the harness's log and counters. Time
 * advances only through explicit frame steps, so bursts and gliding avatars can be followed step
 * by step.
 */
#include "scene_game_fixture.h"

#include <gtest/gtest.h>

namespace {

using Level = IslandSceneVoiceWarmthLevel;

// The harness is a base and the game a member, so the game is destroyed first, while the
// scheduler, surface, layers and counters it uses still exist.
class SceneGameBinding : public testing::Test, protected SceneGameHarness {
protected:
    std::unique_ptr<VantrelIslandGame> game;

    // Leaves the game attached, with a hovered target and built indices, so a test can tell
    // whether an update kept or dropped them. The assertion needs this function to return void.
    void start(IslandSceneViewModel model)
    {
        game = makeGame(share(std::move(model)));
        surface.attach(*game);
        game->setHoveredTarget(SceneHitTarget{SceneObjectKind::voiceRoom, QStringLiteral("room-7")});
        ASSERT_TRUE(game->ensureInteractionIndices());
    }
};

TEST_F(SceneGameBinding, SignatureEqualUpdateKeepsIndicesAndLayers)
{
    start(sampleIsland());
    // Resolving the current model first gives the cache something to compare with, so the equal
    // model resolved below carries the same signatures.
    SceneRenderSignatureCache signatures;
    (void)signatures.resolve(game->viewModel());
    const auto next = share(sampleIsland());
    game->updateScene(SceneInteractionMode::normal, std::nullopt, next, false, signatures.resolve(next));
    // The new model object is taken over even though nothing else reacts to it.
    EXPECT_EQ(game->viewModel(), next);
    EXPECT_TRUE(game->hasHitIndex() && game->hasWalkabilityIndex());
    EXPECT_EQ(game->gestureCancellations(), 0);
    EXPECT_EQ(log->objectSyncs, 0);
    EXPECT_EQ(log->roadInvalidations, 0);
    EXPECT_TRUE(game->hoveredTarget());
}

TEST_F(SceneGameBinding, SwitchToBuildModeCancelsAndDrops)
{
    start(sampleIsland());
    game->updateVoiceWarmthState(true, {{QStringLiteral("room-7"), Level::fresh}}, {}, 1);
    // Model and selection stay the same, so what is dropped here comes from the change of mode
    // alone.
    game->updateScene(SceneInteractionMode::build, std::nullopt, game->viewModel(), false);
    EXPECT_EQ(game->gestureCancellations(), 1);
    EXPECT_FALSE(game->hasHitIndex());
    EXPECT_FALSE(game->hoveredTarget());
    EXPECT_EQ(game->voiceWarmthLevels().size(), 1) << "levels stay";
}

TEST_F(SceneGameBinding, AnotherIslandStartsOver)
{
    IslandSceneViewModel first = sampleIsland();
    first.voiceRooms[0].recentVoiceWarmth = IslandSceneVoiceWarmth{std::chrono::sys_time<std::chrono::microseconds>(
        std::chrono::seconds(2000000000))};
    start(first);
    game->updateVoiceWarmthState(true, {{QStringLiteral("room-7"), Level::fresh}}, {QStringLiteral("room-7")}, 1);
    // Makes sure there is a burst to lose; otherwise the empty check after the switch would prove
    // nothing.
    ASSERT_EQ(game->voiceWarmthBursts().size(), 1);
    const auto seed = game->terrainSeed();
    game->updateScene(SceneInteractionMode::normal, std::nullopt, share(sampleIsland(QStringLiteral("isl-2"))), false);
    EXPECT_TRUE(game->voiceWarmthLevels().isEmpty());
    EXPECT_TRUE(game->voiceWarmthBursts().isEmpty());
    EXPECT_NE(game->terrainSeed(), seed);
    EXPECT_FALSE(game->hoveredTarget());
    EXPECT_EQ(game->avatarImageCache(), nullptr) << "no avatar source in this harness";
    EXPECT_EQ(log->roadInvalidations, 1);
    EXPECT_EQ(log->objectSyncs, 1);
}

TEST_F(SceneGameBinding, MotionBudgetAnimatesTwentyFourByRankAndHash)
{
    IslandSceneViewModel m = sampleIsland();
    // The sample objects go, so that only the 30 rooms compete for the 24 places.
    m.buildings.clear();
    m.decorations.clear();
    m.voiceRooms.clear();
    for (int i = 0; i < 30; ++i) {
        IslandSceneVoiceRoom room;
        room.id = QStringLiteral("room-%1").arg(i);
        // The rooms differ only in id, which leaves the hash to decide between them.
        room.activeParticipantCount = 1;
        m.voiceRooms.append(room);
    }
    start(m);
    QList<std::pair<std::int64_t, QString>> byHash;
    int animated = 0;
    for (const auto &room : m.voiceRooms) {
        const bool moves = game->motionPolicyForObject(SceneObjectKind::voiceRoom, room.id).allowsAnimation();
        animated += moves ? 1 : 0;
        // The hash covers the kind and the id together, as in voiceRoom:room-0. Sorted ascending,
        // the first 24 must animate and the last 6 must not.
        byHash.append({SceneTerrainSeed::stableHash(QStringLiteral("voiceRoom:") + room.id), room.id});
    }
    EXPECT_EQ(animated, 24);
    std::sort(byHash.begin(), byHash.end());
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(game->motionPolicyForObject(SceneObjectKind::voiceRoom, byHash[i].second).allowsAnimation(), i < 24)
            << byHash[i].second.toStdString();
    }

    (void)game->updateRuntimePreferences(true, false);
    // The room with the lowest hash animated before, so losing it shows that the preference
    // overrides the ranking.
    EXPECT_FALSE(game->motionPolicyForObject(SceneObjectKind::voiceRoom, byHash[0].second).allowsAnimation());
    EXPECT_FALSE(game->updateRuntimePreferences(true, false)) << "same values";
}

// Replaces the sample room with empty rooms r0, r1 and so on, whose warmth times lie one second
// apart.
IslandSceneViewModel warmIsland(int rooms)
{
    IslandSceneViewModel m = sampleIsland();
    m.voiceRooms.clear();
    for (int i = 0; i < rooms; ++i) {
        IslandSceneVoiceRoom room;
        room.id = QStringLiteral("r%1").arg(i);
        room.recentVoiceWarmth = IslandSceneVoiceWarmth{
            std::chrono::sys_time<std::chrono::microseconds>(std::chrono::seconds(2000000000 + i))};
        m.voiceRooms.append(room);
    }
    return m;
}

TEST_F(SceneGameBinding, WarmthBurstsBySizeOfLevelWithinNinetySixParticles)
{
    start(warmIsland(3));
    game->updateVoiceWarmthState(true,
                                 {{QStringLiteral("r0"), Level::faint}, {QStringLiteral("r1"), Level::fresh},
                                  {QStringLiteral("r2"), Level::warm}},
                                 {QStringLiteral("r0"), QStringLiteral("r1"), QStringLiteral("r2")}, 4);
    // The three bursts take 16 + 10 + 6 = 32 particles, well within 96, so none is left out.
    EXPECT_EQ(game->voiceWarmthBursts().value(QStringLiteral("r1")).particles.size(), 16);
    EXPECT_EQ(game->voiceWarmthBursts().value(QStringLiteral("r2")).particles.size(), 10);
    EXPECT_EQ(game->voiceWarmthBursts().value(QStringLiteral("r0")).particles.size(), 6);
    EXPECT_EQ(game->voiceWarmthRevision(), 4);
    EXPECT_TRUE(game->voiceWarmthBurstFor(QStringLiteral("r1")));
    game->stepScheduledFrame(0.1);
    // With the step before the loop this makes 13 steps of 0.1 s, or 1.3 s.
    for (int i = 0; i < 12; ++i) game->stepScheduledFrame(0.1);
    EXPECT_FALSE(game->voiceWarmthBurstFor(QStringLiteral("r1"))) << "a burst runs 1.2 s";

    // Releases the first game before the next is built, so the harness's surface and scheduler
    // serve one game at a time.
    game = nullptr;
    start(warmIsland(7));
    QHash<QString, Level> levels;
    QSet<QString> newlyWarm;
    for (int i = 0; i < 7; ++i) {
        levels.insert(QStringLiteral("r%1").arg(i), Level::fresh);
        newlyWarm.insert(QStringLiteral("r%1").arg(i));
    }
    game->updateVoiceWarmthState(true, levels, newlyWarm, 1);
    // Seven fresh bursts would need 7 x 16 = 112 particles; six use exactly 96. The set passed in
    // has no fixed order, so the choice has to follow the model's list of rooms.
    EXPECT_EQ(game->voiceWarmthBursts().size(), 6);
    EXPECT_FALSE(game->voiceWarmthBursts().contains(QStringLiteral("r6"))) << "the last in list order";
}

TEST_F(SceneGameBinding, OccupiedRoomsGetNoBurstAndNoLevel)
{
    IslandSceneViewModel m = warmIsland(1);
    // Two active participants make the room occupied, which outweighs the level and the burst
    // asked for below.
    m.voiceRooms[0].activeParticipantCount = 2;
    start(m);
    game->updateVoiceWarmthState(true, {{QStringLiteral("r0"), Level::fresh}}, {QStringLiteral("r0")}, 1);
    EXPECT_TRUE(game->voiceWarmthBursts().isEmpty());
    EXPECT_FALSE(game->voiceWarmthLevelFor(QStringLiteral("r0")));
}

TEST_F(SceneGameBinding, AnimationsOffMeansNoBurstsAndSnappingAvatars)
{
    start(warmIsland(1));
    (void)game->updateRuntimePreferences(true, false);
    game->updateVoiceWarmthState(true, {{QStringLiteral("r0"), Level::fresh}}, {QStringLiteral("r0")}, 1);
    EXPECT_FALSE(game->voiceWarmthBurstFor(QStringLiteral("r0")));
    EXPECT_EQ(game->motionPolicy().maximumAnimatedObjects(), 0);

    IslandSceneCharacter me;
    me.userId = QStringLiteral("u1");
    me.position = {0.1, 0.1};
    EXPECT_TRUE(game->updateCharacters({me}));
    EXPECT_FALSE(game->updateCharacters({me})) << "an equal list changes nothing";
    // Taken after the first two updates, so only the jump below is counted: it needs one frame to
    // show the new place, not a series.
    const int frames = followUps;
    me.position = {0.9, 0.9};
    EXPECT_TRUE(game->updateCharacters({me}));
    EXPECT_EQ(followUps, frames + 1);
    EXPECT_EQ(game->characterMotion().entries()[0].displayed, (IslandSceneGridPoint{0.9, 0.9}));
}

TEST_F(SceneGameBinding, MovingAvatarsAskForFramesWhileTheyGlide)
{
    IslandSceneCharacter me;
    me.userId = QStringLiteral("u1");
    me.position = {0.0, 0.5};
    // The avatar is there from the start, so the update below moves it instead of placing it.
    game = makeGame(share(sampleIsland()), {me});
    surface.attach(*game);
    me.position = {1.0, 0.5};
    (void)game->updateCharacters({me});
    game->stepScheduledFrame(0.1);
    EXPECT_NEAR(game->characterMotion().entries()[0].displayed.x, 0.055, 1e-12);
    EXPECT_EQ(frameRequests, 1);
    // A step covers 0.055, so 18 steps reach 0.99 and the 19th closes the last 0.01. The remaining
    // 12 of the 31 steps find nothing moving and request no frame.
    for (int i = 0; i < 30; ++i) game->stepScheduledFrame(0.1);
    // Compared exactly, because arrival must land on the target without rounding error.
    EXPECT_EQ(game->characterMotion().entries()[0].displayed.x, 1.0);
    EXPECT_EQ(frameRequests, 18) << "19 steps move; the last one arrives and asks no more";
}

TEST_F(SceneGameBinding, DragPreviewMovesBoundsAndTransientPosition)
{
    start(sampleIsland());
    const SceneHitTarget room{SceneObjectKind::voiceRoom, QStringLiteral("room-7")};
    const auto before = game->boundsForTarget(room);
    ASSERT_TRUE(before);
    game->setDragPreview(SceneObjectDragPreview{room, 0.2, 0.8, true});
    const auto during = game->boundsForTarget(room);
    // Asks for bounds at an explicit position, giving a reference for what the preview at 0.2, 0.8
    // should yield.
    const auto at = game->boundsForTargetAt(room, {0.2, 0.8});
    ASSERT_TRUE(during && at);
    EXPECT_EQ(*during, *at);
    EXPECT_EQ(during->size(), before->size());
    EXPECT_EQ(game->transientPositionFor(SceneObjectKind::voiceRoom, QStringLiteral("room-7")), (IslandSceneGridPoint{0.2, 0.8}));
    // A preview does not bring an object into being: the id is not in the model, so there are no
    // bounds.
    game->setDragPreview(SceneObjectDragPreview{{SceneObjectKind::building, QStringLiteral("ghost")}, 0.2, 0.8, true});
    EXPECT_FALSE(game->boundsForTarget(SceneHitTarget{SceneObjectKind::building, QStringLiteral("ghost")}));
    // Quiescing also ends a drag in progress, so no preview outlasts it.
    game->quiesceRuntime();
    EXPECT_FALSE(game->dragPreview());
}

} // namespace
