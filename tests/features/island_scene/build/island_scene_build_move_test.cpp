// Build mode's inspector move and dropped palette assets, at the build session over a shell
// session on a headless view with the game mounted (in virtual time): only an unlocked object
// that may be transformed starts moving; a press outside the island or onto another object is
// refused with its text and writes nothing; without the scene world's exact preview the write is
// not made and the move says so; Escape leaves the sub-modes in their order; an armed move ends
// when its object is locked or gone; a drop acts like a click, a touch drop waits for a ready
// preview, and nothing is dropped while a touch edit is pending.

#include "../game/scene_game_fixture.h"

#include "base/async/virtual_scheduler.h"
#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "features/island_scene/shell/headless_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_shell_session.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr QSizeF kCanvas(640, 400);

SceneWorldProjectionPtr editableProjection()
{
    SceneWorldProjection::Fields fields;
    fields.projectionVersion = 3;
    fields.planRevision = 4;
    fields.contentHash = QStringLiteral("hash-4");
    for (int i = 0; i < SceneWorldProjection::cellCount; ++i) {
        fields.cells.append(SceneWorldCell(1, SceneWorldCell::Status::walkable));
    }
    return std::make_shared<const SceneWorldProjection>(std::move(fields));
}

// The sample island with a movable building and decoration, a locked decoration and one that
// may not be transformed.
IslandSceneViewModel editableIsland()
{
    IslandSceneViewModel model = sampleIsland();
    model.sceneWorld = editableProjection();
    model.sceneChangePipelineV2 = true;
    model.buildings[0].editCapabilities.transform = true;
    model.decorations[0].editCapabilities.transform = true;
    IslandSceneDecoration locked = model.decorations[0];
    locked.id = QStringLiteral("d-locked");
    locked.x = 0.2;
    locked.y = 0.7;
    locked.isLocked = true;
    IslandSceneDecoration fixed = model.decorations[0];
    fixed.id = QStringLiteral("d-fixed");
    fixed.x = 0.8;
    fixed.y = 0.75;
    fixed.editCapabilities.transform = false;
    model.decorations.append(locked);
    model.decorations.append(fixed);
    return model;
}

IslandScenePlaceableAsset voiceRoomAsset()
{
    IslandScenePlaceableAsset asset;
    asset.id = QStringLiteral("voice-room-basic");
    asset.name = QStringLiteral("语音房");
    asset.kind = IslandScenePlaceableKind::voiceRoom;
    asset.assetKey = QStringLiteral("voice-room-basic");
    return asset;
}

class BuildMove : public testing::Test {
protected:
    void SetUp() override
    {
        IslandSceneShellConfig config;
        config.viewModel = share(editableIsland());
        config.buildMode = true;
        config.currentUserId = QStringLiteral("u-1");
        config.onUpdateObject = [this](IslandSceneObjectUpdate update) -> QCoro::Task<bool> {
            written.append(update);
            co_return true;
        };
        IslandSceneShellSession::Dependencies deps;
        deps.scheduler = &clock;
        deps.host = &host;
        deps.coordinator = coordinator;
        deps.layers = std::make_shared<TestLayerFactory>(std::make_shared<SceneLayerLog>());
        deps.sceneWorldPlatform = SceneWorldTargetPlatform::web;
        session = IslandSceneShellSession::create(std::move(config), std::move(deps));
        session->setRouteVisible(true);
        run(50ms);
        ASSERT_TRUE(session->isGameMounted());
        build = std::make_unique<IslandSceneBuildSession>(IslandSceneBuildSession::Dependencies{
            .shell = session.get(),
            .scheduler = &clock,
            .canvasSize = [] { return std::optional<QSizeF>(kCanvas); },
            .askVoiceRoom = [this](bool) -> std::optional<IslandSceneVoiceRoomConfig> {
                ++asked;
                return std::nullopt;
            },
            .voiceRoomMoving = [this] { return roomMoving; },
            .clearVoiceRoomMove = [this] { roomMoving = false; }});
        ASSERT_TRUE(build->constructionInputActive());
    }

    void TearDown() override
    {
        build.reset();
        session->dispose();
        run(3000ms);
    }

    void run(std::chrono::milliseconds span)
    {
        for (auto t = 0ms; t < span; t += 10ms) {
            clock.advance(10ms);
            if (host.frameWanted()) {
                host.drawFrame();
            }
        }
    }

    // The shell's configuration changes as the island home would change it.
    void reconfigure(const std::function<void(IslandSceneShellConfig &)> &change)
    {
        const IslandSceneShellConfig previous = session->config();
        IslandSceneShellConfig next = previous;
        change(next);
        session->update(next);
        build->configUpdated(previous);
    }

    // Where the canvas shows the scene point (x, y).
    static QPointF at(double x, double y)
    {
        return islandSceneOffset(islandSceneMetricsForSize(kCanvas), x, y);
    }

    void press(QPointF position)
    {
        build->pointerDown(1, SceneWorldPointerKind::mouse, position);
        build->pointerUp(1, SceneWorldPointerKind::mouse, position);
        run(20ms);
    }

    async::VirtualScheduler clock;
    HeadlessSceneShellHost host{kCanvas};
    std::shared_ptr<IslandRenderSurfaceCoordinator> coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
    std::shared_ptr<IslandSceneShellSession> session;
    std::unique_ptr<IslandSceneBuildSession> build;
    QList<IslandSceneObjectUpdate> written;
    bool roomMoving = false;
    int asked = 0;
};

const SceneHitTarget kBuilding{SceneObjectKind::building, QStringLiteral("b1")};

TEST_F(BuildMove, OnlyAnUnlockedObjectThatMayBeTransformedStartsMoving)
{
    EXPECT_FALSE(build->startMovingSelectedObject()) << "nothing selected";
    struct Row {
        const char *name;
        SceneHitTarget target;
        bool starts;
    };
    const std::vector<Row> rows = {
        {"locked decoration", {SceneObjectKind::decoration, QStringLiteral("d-locked")}, false},
        {"decoration without the transform capability", {SceneObjectKind::decoration, QStringLiteral("d-fixed")}, false},
        {"voice room", {SceneObjectKind::voiceRoom, QStringLiteral("room-7")}, false},
        {"unknown building", {SceneObjectKind::building, QStringLiteral("gone")}, false},
        {"unlocked decoration", {SceneObjectKind::decoration, QStringLiteral("d1")}, true},
        {"unlocked building", kBuilding, true},
    };
    for (const Row &row : rows) {
        build->selectSceneObject(row.target);
        EXPECT_EQ(build->startMovingSelectedObject(), row.starts) << row.name;
        EXPECT_EQ(build->moveTarget().has_value(), row.starts) << row.name;
    }
    EXPECT_EQ(build->moveTarget(), kBuilding);
    build->selectSceneObject(SceneHitTarget{SceneObjectKind::decoration, QStringLiteral("d1")});
    EXPECT_FALSE(build->moveTarget()) << "another selection ends the move";
}

TEST_F(BuildMove, APressThatDoesNotFitIsRefusedAndAWriteWithoutAnExactPreviewIsNotMade)
{
    build->selectSceneObject(kBuilding);
    ASSERT_TRUE(build->startMovingSelectedObject());

    press(QPointF(4, 4)); // the sea in the corner
    EXPECT_EQ(build->moveError(), QString::fromUtf8(IslandSceneBuildSession::moveNoRoomText));
    EXPECT_EQ(build->moveTarget(), kBuilding) << "the move stays armed for the next press";

    build->selectSceneObject(kBuilding);
    ASSERT_TRUE(build->startMovingSelectedObject());
    EXPECT_FALSE(build->moveError()) << "a new start clears the last failure";
    press(at(0.6, 0.6)); // onto the lamp
    EXPECT_EQ(build->moveError(), QString::fromUtf8(IslandSceneBuildSession::moveNoRoomText));
    EXPECT_EQ(build->selectedTarget(), kBuilding) << "the press selected nothing else";

    // Free ground: the game has no exact preview, so nothing is written and the move says so.
    press(at(0.4, 0.7));
    EXPECT_EQ(build->moveError(), QString::fromUtf8(IslandSceneBuildSession::moveFailedText));
    EXPECT_EQ(build->moveTarget(), kBuilding);
    EXPECT_TRUE(written.isEmpty());
}

TEST_F(BuildMove, EscapeLeavesTheAssetTheRoomMoveTheObjectMoveAndTheSelectionInTurn)
{
    build->selectSceneObject(kBuilding);
    ASSERT_TRUE(build->startMovingSelectedObject());
    press(QPointF(4, 4));
    ASSERT_TRUE(build->moveError());
    roomMoving = true;

    EXPECT_TRUE(build->handleEscape());
    EXPECT_FALSE(roomMoving) << "the voice-room move ends first";
    EXPECT_EQ(build->moveTarget(), kBuilding);
    EXPECT_TRUE(build->handleEscape());
    EXPECT_FALSE(build->moveTarget()) << "then the object move, with its failure";
    EXPECT_FALSE(build->moveError());
    EXPECT_EQ(build->selectedTarget(), kBuilding) << "the selection stays";
    EXPECT_TRUE(build->handleEscape());
    EXPECT_FALSE(build->selectedTarget());
    EXPECT_FALSE(build->handleEscape()) << "nothing left: the key goes on";

    // A chosen asset goes before everything; choosing it ends a voice-room move.
    roomMoving = true;
    reconfigure([](IslandSceneShellConfig &c) { c.placementAsset = voiceRoomAsset(); });
    EXPECT_FALSE(roomMoving);
    roomMoving = true;
    EXPECT_TRUE(build->handleEscape());
    EXPECT_FALSE(build->placement().placementAsset());
    EXPECT_TRUE(roomMoving);
}

TEST_F(BuildMove, AnArmedMoveEndsWhenItsObjectIsLockedOrGoneOrBuildModeEnds)
{
    const auto arm = [this] {
        build->selectSceneObject(kBuilding);
        return build->startMovingSelectedObject();
    };
    const auto withBuilding = [](const std::function<void(IslandSceneViewModel &)> &edit) {
        return [edit](IslandSceneShellConfig &c) {
            IslandSceneViewModel model = *c.viewModel;
            edit(model);
            c.viewModel = share(std::move(model));
        };
    };
    ASSERT_TRUE(arm());
    reconfigure(withBuilding([](IslandSceneViewModel &m) { m.buildings[0].x = 0.32; }));
    EXPECT_EQ(build->moveTarget(), kBuilding) << "a new scene keeps a move whose object may still move";
    reconfigure(withBuilding([](IslandSceneViewModel &m) { m.buildings[0].isLocked = true; }));
    EXPECT_FALSE(build->moveTarget()) << "locked meanwhile";

    reconfigure(withBuilding([](IslandSceneViewModel &m) { m.buildings[0].isLocked = false; }));
    ASSERT_TRUE(arm());
    reconfigure(withBuilding([](IslandSceneViewModel &m) { m.buildings[0].editCapabilities.transform = false; }));
    EXPECT_FALSE(build->moveTarget()) << "no longer transformable";

    reconfigure(withBuilding([](IslandSceneViewModel &m) { m.buildings[0].editCapabilities.transform = true; }));
    ASSERT_TRUE(arm());
    reconfigure(withBuilding([](IslandSceneViewModel &m) { m.buildings.clear(); }));
    EXPECT_FALSE(build->moveTarget()) << "gone";

    reconfigure([](IslandSceneShellConfig &c) { c.viewModel = share(editableIsland()); });
    ASSERT_TRUE(arm());
    reconfigure([](IslandSceneShellConfig &c) { c.buildMode = false; });
    EXPECT_FALSE(build->moveTarget()) << "build mode ended";
}

TEST_F(BuildMove, ADropPlacesLikeAClickWhileATouchDropWaitsForAReadyPreview)
{
    const QPointF free = at(0.4, 0.7);
    // A mouse drop: the placement a click there makes (a voice room asks for its settings first).
    build->handleDrop(voiceRoomAsset(), free, false);
    run(20ms);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(build->placement().placementError()) << "a dismissed dialog leaves no message";
    build->handleDrop(voiceRoomAsset(), QPointF(4, 4), false);
    run(20ms);
    EXPECT_EQ(build->placement().placementError(), QString::fromUtf8(SceneBuildInteractionCoordinator::outsideIslandText));
    build->handleDrop(std::nullopt, free, false);
    run(20ms);
    EXPECT_EQ(asked, 1) << "a drop that carries no asset of the palette does nothing";

    // A touch drop is staged for the confirmation row only on a ready exact preview; the game has
    // none, so nothing is staged, asked or written.
    build->handleDrop(voiceRoomAsset(), free, true);
    run(20ms);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(build->touchConfirmationReady());
    EXPECT_EQ(build->placement().placementError(), QString::fromUtf8(SceneBuildInteractionCoordinator::notPlacedText));

    // While a touch holds an asset, a drop is not taken.
    reconfigure([](IslandSceneShellConfig &c) { c.placementAsset = voiceRoomAsset(); });
    build->touchDown(7, free);
    run(IslandSceneBuildSession::touchLift + 20ms);
    ASSERT_TRUE(build->touchEditPending());
    build->handleDrop(voiceRoomAsset(), QPointF(4, 4), false);
    run(20ms);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(build->placement().placementError()) << "the drop was not taken";
}

} // namespace
