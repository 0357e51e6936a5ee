// Build mode after a scene-version conflict and under a moving view, at the build session over a
// shell session on a headless view with the game mounted (in virtual time): a conflict met by any
// write of the island clears what was chosen, selected or armed against the old scene, and a
// placement that met it still says so; a pan during a drag previews again under the same
// pointer; while a voice room moves, hover previews the room at the point under the pointer.

#include "../game/scene_game_fixture.h"

#include "base/async/virtual_scheduler.h"
#include "core/network/api_failure.h"
#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "features/island_scene/shell/headless_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_shell_session.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Each test drives a build session over a shell session, with run() stepping the virtual clock and
// drawing the frames. The conflict tests make a write fail, or rotate the session, on the mutation
// coordinator held in the shell's config, then check what build mode dropped. The pointer tests
// turn scene points into canvas positions with at(), feed them in and read the resulting preview
// or the preview input counter. The build session's callbacks are bound to fixture fields, so a
// test steers it by setting movingRoom or onAsk and reads its messages from reported.
constexpr QSizeF kCanvas(640, 400);
const SceneHitTarget kBuilding{SceneObjectKind::building, QStringLiteral("b1")};

// Every cell is walkable, so no cell's status gives a reason to refuse a point.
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

// A voice room is used because placing one asks for its settings, and that question gives a test a
// moment in the middle of the placement to act in.
IslandScenePlaceableAsset voiceRoomAsset()
{
    IslandScenePlaceableAsset asset;
    asset.id = QStringLiteral("voice-room-basic");
    asset.name = QStringLiteral("语音房");
    asset.kind = IslandScenePlaceableKind::voiceRoom;
    asset.assetKey = QStringLiteral("voice-room-basic");
    return asset;
}

SceneBundlePtr bundleAt(std::int64_t sceneVersion)
{
    auto bundle = std::make_shared<SceneBundle>();
    bundle->island = SceneIsland{QStringLiteral("isl_1"), QStringLiteral("岛"), sceneVersion};
    bundle->sceneChangePipelineVersion = 2;
    return bundle;
}

class BuildConflict : public testing::Test {
protected:
    void SetUp() override
    {
        IslandSceneViewModel model = sampleIsland();
        model.sceneWorld = editableProjection();
        model.sceneChangePipelineV2 = true;
        // Without this capability the building could not start a move.
        model.buildings[0].editCapabilities.transform = true;
        IslandSceneShellConfig config;
        config.viewModel = share(std::move(model));
        config.buildMode = true;
        config.currentUserId = QStringLiteral("u-1");
        // The same coordinator the tests act on, which is how a conflict met by an unrelated write
        // reaches build mode.
        config.mutationCoordinator = mutations;
        config.onClearPlacementAsset = [this] { ++paletteCleared; };
        IslandSceneShellSession::Dependencies deps;
        deps.scheduler = &clock;
        deps.host = &host;
        deps.coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
        deps.layers = std::make_shared<TestLayerFactory>(std::make_shared<SceneLayerLog>());
        deps.sceneWorldPlatform = SceneWorldTargetPlatform::web;
        session = IslandSceneShellSession::create(std::move(config), std::move(deps));
        session->setRouteVisible(true);
        // Five steps of 10 ms, each drawing a frame if one is wanted, which gives the game time to
        // mount before the build session is made over it.
        run(50ms);
        ASSERT_TRUE(session->isGameMounted());
        build = std::make_unique<IslandSceneBuildSession>(IslandSceneBuildSession::Dependencies{
            .shell = session.get(),
            .scheduler = &clock,
            .canvasSize = [] { return std::optional<QSizeF>(kCanvas); },
            .reportFailure = [this](const QString &message) { reported.append(message); },
            .askVoiceRoom = [this](bool) -> std::optional<IslandSceneVoiceRoomConfig> {
                // Runs inside the question itself, so whatever onAsk does happens while the
                // placement is waiting. The settings returned afterwards count as an accepted
                // dialog, so the placement then goes on.
                if (onAsk) {
                    onAsk();
                }
                return IslandSceneVoiceRoomConfig{};
            },
            .voiceRoomMoving = [this] { return movingRoom.has_value(); },
            .movingVoiceRoomId = [this] { return movingRoom; },
            .clearVoiceRoomMove = [this] { movingRoom.reset(); }});
        ASSERT_TRUE(build->constructionInputActive());
    }

    void TearDown() override
    {
        // The build session holds a plain pointer to the shell session, so it goes first. The
        // final run lets delayed work finish while the clock and the host still exist.
        build.reset();
        session->dispose();
        mutations->dispose();
        run(3000ms);
    }

    void run(std::chrono::milliseconds span)
    {
        // A span is covered in whole steps and rounded up: 20ms gives two steps, 25ms would give
        // three. The clock moves before the frame, so a frame asked for by a timer is drawn in the
        // same step.
        for (auto t = 0ms; t < span; t += 10ms) {
            clock.advance(10ms);
            if (host.frameWanted()) {
                host.drawFrame();
            }
        }
    }

    void reconfigure(const std::function<void(IslandSceneShellConfig &)> &change)
    {
        // A copy, taken before the update replaces the configuration. configUpdated needs the old
        // one to tell what changed, and must be called after the shell already holds the new one.
        const IslandSceneShellConfig previous = session->config();
        IslandSceneShellConfig next = previous;
        change(next);
        session->update(next);
        build->configUpdated(previous);
    }

    // Uses the canvas size alone and takes no account of a pan, so under a panned view the same
    // position lies over a different scene point.
    static QPointF at(double x, double y) { return islandSceneOffset(islandSceneMetricsForSize(kCanvas), x, y); }

    // Another write of the island that the service refuses as a scene-version conflict.
    QCoro::Task<int> conflictingWrite()
    {
        SceneMutationCoordinator::LegacyOperation<int> legacy = []() -> QCoro::Task<int> { co_return 0; };
        // Only this operation fails. If the coordinator chose the legacy one, the write would
        // return 0 and no conflict would arise.
        SceneMutationCoordinator::VersionedOperation<int> write = [](SceneMutationContextPtr) -> QCoro::Task<int> {
            throw ApiFailure(ApiFailureKind::validation, QStringLiteral("SCENE_VERSION_CONFLICT"), QStringLiteral("changed"),
                             {.status = 409});
            // Never reached, but it makes the lambda a coroutine, so the exception is stored in
            // the task instead of being thrown at the call.
            co_return 0;
        };
        return mutations->execute<int>(QStringLiteral("other"), std::move(legacy), std::move(write));
    }

    // The sessions keep plain pointers to the clock and the host. Both are declared before them
    // and are therefore destroyed after them.
    async::VirtualScheduler clock;
    HeadlessSceneShellHost host{kCanvas};
    std::shared_ptr<SceneMutationCoordinator> mutations = std::make_shared<SceneMutationCoordinator>(
        [] { return bundleAt(5); }, []() -> QCoro::Task<bool> { co_return true; }, QStringLiteral("epoch:0"));
    std::shared_ptr<IslandSceneShellSession> session;
    std::unique_ptr<IslandSceneBuildSession> build;
    QStringList reported;
    std::optional<QString> movingRoom;
    std::function<void()> onAsk;
    // A count and not a flag, so a test can tell one further clearing from none by comparing it
    // with an earlier value.
    int paletteCleared = 0;
};

TEST_F(BuildConflict, AConflictDuringAPlacementClearsTheChosenAssetAndTheSelectionAndStillSaysSo)
{
    build->selectSceneObject(kBuilding);
    reconfigure([](IslandSceneShellConfig &c) { c.placementAsset = voiceRoomAsset(); });
    // Selected again once the asset is chosen, so that both are set when the conflict arrives,
    // even if choosing the asset dropped the first selection.
    build->selectSceneObject(kBuilding);
    ASSERT_TRUE(build->placement().placementAsset());
    // Declared outside the callback so that the task outlives it.
    std::optional<QCoro::Task<int>> other;
    // The conflict arrives while the placement waits on its dialog.
    onAsk = [&] {
        // The write fails without ever suspending, so the conflict has been handled by the time
        // this returns and the next line can already see generation 1.
        other.emplace(conflictingWrite());
        EXPECT_EQ(mutations->conflictGeneration(), 1);
        EXPECT_FALSE(build->placement().placementAsset()) << "cleared before the placement goes on";
    };
    auto placing = build->placeAssetAtPoint(voiceRoomAsset(), {0.45, 0.72});
    run(50ms);
    EXPECT_FALSE(build->placement().placementAsset());
    EXPECT_FALSE(build->placement().placementPoint());
    EXPECT_FALSE(build->placement().placing());
    EXPECT_FALSE(build->placement().placementError()) << "the superseded placement shows no error of its own";
    EXPECT_FALSE(build->selectedTarget());
    EXPECT_GE(paletteCleared, 1) << "the island home drops its palette choice";
    // Exactly one message, given through reportFailure. The placement's own error stays empty, so
    // the user is told once.
    EXPECT_EQ(reported, QStringList{QString::fromUtf8(IslandSceneBuildSession::placementConflictText)});
}

// Two causes with one expected result. The first pass leaves everything cleared, so the second can
// arm the move again from the same state.
TEST_F(BuildConflict, AConflictOrANewSessionClearsAnArmedMoveAndNothingAfterDisposal)
{
    for (const bool rotate : {false, true}) {
        SCOPED_TRACE(rotate ? "session rotation" : "conflict");
        build->selectSceneObject(kBuilding);
        ASSERT_TRUE(build->startMovingSelectedObject());
        // Stands for a voice room being moved. The build session can end that move only through
        // its clearVoiceRoomMove callback, which empties this field.
        movingRoom = QStringLiteral("room-7");
        const int cleared = paletteCleared;
        if (rotate) {
            mutations->rotateSession(QStringLiteral("epoch:1"));
        } else {
            // The task is kept in a variable so that it lives through the run below.
            auto other = conflictingWrite();
            run(20ms);
        }
        EXPECT_FALSE(build->moveTarget());
        EXPECT_FALSE(build->moveError());
        EXPECT_FALSE(build->selectedTarget());
        EXPECT_FALSE(movingRoom) << "the voice room's move ends too";
        EXPECT_EQ(paletteCleared, cleared + 1);
        // Unlike in the placement test, the conflict belongs to a write from elsewhere, so build
        // mode clears its state without a message.
        EXPECT_TRUE(reported.isEmpty()) << "no write of build mode met it";
    }
    // A disposed session is no longer told.
    build->selectSceneObject(kBuilding);
    build->dispose();
    const int cleared = paletteCleared;
    // By now the session is "epoch:1" from the second pass, so this is a real change that would
    // raise the count if the build session were still listening.
    mutations->rotateSession(QStringLiteral("epoch:2"));
    EXPECT_EQ(paletteCleared, cleared);
}

TEST_F(BuildConflict, TheClearerMovesWithTheCoordinator)
{
    // Has the same scene version and session name as the first coordinator, so the exchange itself
    // gives no other reason to clear anything.
    auto next = std::make_shared<SceneMutationCoordinator>(
        [] { return bundleAt(5); }, []() -> QCoro::Task<bool> { co_return true; }, QStringLiteral("epoch:0"));
    reconfigure([&](IslandSceneShellConfig &c) { c.mutationCoordinator = next; });
    build->selectSceneObject(kBuilding);
    // The old coordinator still works. That the selection survives shows that the build session
    // has stopped listening to it.
    mutations->rotateSession(QStringLiteral("epoch:1"));
    EXPECT_EQ(build->selectedTarget(), kBuilding) << "the old coordinator no longer clears";
    next->rotateSession(QStringLiteral("epoch:1"));
    EXPECT_FALSE(build->selectedTarget());
    // TearDown disposes only the fixture's coordinator, so this one is disposed here, after the
    // build session that listens to it. The later reset in TearDown then finds an empty pointer.
    build.reset();
    next->dispose();
}

// A drag held still while the view pans previews again over what is now under the pointer;
// after the release nothing is previewed again.
TEST_F(BuildConflict, APanDuringADragPreviewsAgainUnderTheSamePointer)
{
    const VantrelIslandGamePtr game = session->game();
    // The press has to land on the building for a drag to begin, so it is aimed at the building's
    // own coordinates.
    const QPointF origin = at(session->config().viewModel->buildings[0].x, session->config().viewModel->buildings[0].y);
    const QPointF pointer = at(0.45, 0.72);
    build->pointerDown(1, SceneWorldPointerKind::mouse, origin);
    run(20ms);
    ASSERT_TRUE(build->drag());
    for (int i = 1; i <= 4; ++i) {
        // Moves a quarter of the way each time and ends exactly on pointer at i = 4, with time
        // after each step for its preview.
        build->pointerMove(1, SceneWorldPointerKind::mouse, origin + (pointer - origin) * i / 4);
        run(20ms);
    }
    ASSERT_TRUE(game->dragPreview());
    // Copied by value, so that it keeps the position from before the pan.
    const SceneObjectDragPreview before = *game->dragPreview();

    ScenePresentationTransform panned;
    panned.offset = QPointF(60, 30);
    reconfigure([&](IslandSceneShellConfig &c) { c.presentation = panned; });
    // No pointer event is sent after the pan, so a changed preview can only come from the session
    // repeating the last position by itself.
    build->presentationChanged();
    run(20ms);
    ASSERT_TRUE(game->dragPreview());
    const SceneObjectDragPreview after = *game->dragPreview();
    EXPECT_TRUE(after.x != before.x || after.y != before.y) << "previewed over what is under the pointer now";
    EXPECT_TRUE(build->drag() && build->drag()->moved());

    // Released: the drag is over and a further pan replays nothing.
    build->pointerUp(1, SceneWorldPointerKind::mouse, pointer);
    run(20ms);
    ASSERT_FALSE(build->drag());
    // Read after the release, so that a later preview request would show as a higher number.
    const std::int64_t asked = build->previews()->inputSequence();
    // Taking the pan back moves the view again, which would cause a new preview if the drag were
    // still alive.
    reconfigure([&](IslandSceneShellConfig &c) { c.presentation = {}; });
    build->presentationChanged();
    run(20ms);
    EXPECT_FALSE(build->drag());
    EXPECT_EQ(build->previews()->inputSequence(), asked);
}

TEST_F(BuildConflict, HoverWhileAVoiceRoomMovesPreviewsTheRoomThere)
{
    build->pointerHover(at(0.45, 0.72));
    run(20ms);
    EXPECT_FALSE(build->placement().placementPoint()) << "nothing armed: hover resolves nothing";
    // The starting count, taken after the hover that resolved nothing. The next hover uses the
    // same position, so movingRoom is the only difference.
    const std::int64_t asked = build->previews()->inputSequence();

    movingRoom = QStringLiteral("room-7");
    build->pointerHover(at(0.45, 0.72));
    run(20ms);
    ASSERT_TRUE(build->placement().placementPoint());
    // The point went from scene to canvas and back, so it is compared within 0.02 and not exactly.
    EXPECT_NEAR(build->placement().placementPoint()->x, 0.45, 0.02);
    EXPECT_NEAR(build->placement().placementPoint()->y, 0.72, 0.02);
    EXPECT_EQ(build->previews()->inputSequence(), asked + 1) << "the room's update was previewed at the point";
    // The game has no exact preview: the answer is a refusal, so nothing could be written there.
    EXPECT_EQ(build->previewState(), SceneWorldBusinessPreviewState::rejected);
    build->clearVoiceRoomMove();
    EXPECT_FALSE(build->placement().placementPoint()) << "the point goes with the move";
}

} // namespace
