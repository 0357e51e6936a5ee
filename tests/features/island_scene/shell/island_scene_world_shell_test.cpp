// The shell with the native scene world selected, on a headless view in virtual time: a page
// whose rendering context is lost drops the input begun on it and fails after 10 s unless it
// comes back first; ground moves are
// taken only on walkable cells of the projection, once the page showed the island and outside
// build mode; a parked game that cannot
// be let go keeps the scene world from mounting and ends in the static fallback.

#include "../game/scene_game_fixture.h"

#include "base/async/virtual_scheduler.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene/shell/headless_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/scene_world/host/scene_world_page_events.h"
#include "features/island_scene/scene_world/host/scene_world_surface_controller.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Water everywhere but the cell (10, 20), which is walkable.
SceneWorldProjectionPtr oneWalkableCell()
{
    SceneWorldProjection::Fields fields;
    fields.planRevision = 3;
    fields.contentHash = QStringLiteral("hash-3");
    for (int i = 0; i < SceneWorldProjection::cellCount; ++i) {
        fields.cells.append(SceneWorldCell(0, SceneWorldCell::Status::water));
    }
    fields.cells[20 * SceneWorldProjection::gridSize + 10] = SceneWorldCell(1, SceneWorldCell::Status::walkable);
    return std::make_shared<const SceneWorldProjection>(std::move(fields));
}

class SceneWorldShell : public testing::Test {
protected:
    void SetUp() override
    {
        session = makeSession(host, SceneWorldTargetPlatform::windows);
        session->setRouteVisible(true);
        run(50ms);
        ASSERT_TRUE(session->isSceneWorldMounted());
        ASSERT_TRUE(host.sceneWorld());
    }

    std::shared_ptr<IslandSceneShellSession> makeSession(HeadlessSceneShellHost &view, SceneWorldTargetPlatform platform)
    {
        IslandSceneViewModel model = sampleIsland();
        model.sceneWorld = oneWalkableCell();
        IslandSceneShellConfig config;
        config.viewModel = share(std::move(model));
        config.currentUserId = QStringLiteral("u-1");
        config.movementGateway = gateway;
        config.onGroundMove = [this](IslandSceneGridPoint point, IslandSceneMovementCause) { moves.append(point); };
        IslandSceneShellSession::Dependencies deps;
        deps.scheduler = &clock;
        deps.host = &view;
        deps.coordinator = coordinator;
        deps.layers = std::make_shared<TestLayerFactory>(std::make_shared<SceneLayerLog>());
        deps.sceneWorldPlatform = platform;
        return IslandSceneShellSession::create(std::move(config), std::move(deps));
    }

    void TearDown() override
    {
        if (session) {
            session->dispose();
        }
        run(3000ms);
    }

    void run(std::chrono::milliseconds span)
    {
        for (auto t = 0ms; t < span; t += 10ms) {
            clock.advance(10ms);
            for (HeadlessSceneShellHost *view : {&host, &gameHost}) {
                if (view->frameWanted()) {
                    view->drawFrame();
                }
            }
        }
    }

    async::VirtualScheduler clock;
    HeadlessSceneShellHost host{QSizeF(640, 400)};
    HeadlessSceneShellHost gameHost{QSizeF(640, 400)};
    std::shared_ptr<IslandRenderSurfaceCoordinator> coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
    std::shared_ptr<IslandSceneMovementGateway> gateway = std::make_shared<IslandSceneMovementGateway>();
    std::shared_ptr<IslandSceneShellSession> session;
    QList<IslandSceneGridPoint> moves;
};

// The page's context event, as the session hands it on.
void context(const IslandSceneWorldMount &mount, const char *phase)
{
    SceneWorldSemanticEvent event;
    event.kind = SceneWorldEventKind::context;
    event.phase = QString::fromLatin1(phase);
    mount.onEvent(event);
}

TEST_F(SceneWorldShell, ALostContextFailsAfterTenSecondsUnlessItIsRestoredFirst)
{
    using Reset = IslandSceneShellHost::SceneWorldInputReset;
    const IslandSceneWorldMount mount = *host.sceneWorld();
    const std::size_t resets = host.inputResets().size();
    context(mount, "lost");
    EXPECT_TRUE(session->isSceneWorldContextLost());
    ASSERT_EQ(host.inputResets().size(), resets + 1);
    EXPECT_EQ(host.inputResets().back(), (Reset{.construction = true, .taps = true}))
        << "what was being built on the lost picture and the taps on it go";
    run(9000ms);
    context(mount, "restored");
    EXPECT_FALSE(session->isSceneWorldContextLost());
    EXPECT_EQ(host.inputResets().back(), (Reset{.taps = true})) << "a restored picture ends the taps only";
    run(15000ms);
    EXPECT_FALSE(session->sceneWorldFailureCode()) << "restored in time: no failure";

    context(mount, "lost");
    run(9990ms);
    EXPECT_FALSE(session->sceneWorldFailureCode());
    run(20ms);
    ASSERT_TRUE(session->sceneWorldFailureCode());
    EXPECT_EQ(*session->sceneWorldFailureCode(), QStringLiteral("CONTEXT_RESTORE_TIMEOUT"));
    EXPECT_FALSE(session->isSceneWorldContextLost());
    EXPECT_EQ(host.unavailableCode(), QStringLiteral("CONTEXT_RESTORE_TIMEOUT")) << "the unavailable panel shows";
    // The failed generation's late events are dropped.
    context(mount, "lost");
    EXPECT_FALSE(session->isSceneWorldContextLost());
}

TEST_F(SceneWorldShell, GroundMovesAreTakenOnlyOnWalkableCellsOutsideBuildMode)
{
    EXPECT_FALSE(gateway->request({10.5 / 64, 20.5 / 64})) << "input waits until the page showed the island";
    // The page's first content for this generation.
    const IslandSceneWorldMount mount = *host.sceneWorld();
    SceneWorldDiagnostics ready;
    ready.loadRequest = SceneWorldHostRequest{mount.identity, SceneWorldHostOperation::load, 1, 0};
    ready.surfaceGeneration = mount.generation;
    ready.renderCount = 1;
    ready.assetReadiness = QStringLiteral("ready");
    ready.contextState = QStringLiteral("ready");
    mount.onReady(ready);
    ASSERT_TRUE(session->isSceneWorldReady());

    struct Case {
        double x, y;
        bool taken;
    };
    // Cell (10, 20) spans x in [10/64, 11/64) and y in [20/64, 21/64).
    const std::vector<Case> cases{{10.5 / 64, 20.5 / 64, true},  {10.0 / 64, 20.0 / 64, true},
                                  {11.0 / 64, 20.5 / 64, false}, {10.5 / 64, 19.99 / 64, false},
                                  {-0.01, 0.3, false},           {1.0, 0.3, false},
                                  {0.3, 1.0, false},             {std::nan(""), 0.3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        moves.clear();
        EXPECT_EQ(gateway->request({c.x, c.y}), c.taken);
        EXPECT_EQ(moves.size(), c.taken ? 1 : 0);
    }
    IslandSceneShellConfig building = session->config();
    building.buildMode = true;
    session->update(building);
    moves.clear();
    EXPECT_FALSE(gateway->request({10.5 / 64, 20.5 / 64})) << "not in build mode";
    EXPECT_TRUE(moves.isEmpty());
}

// The game shell's parked game is taken into another view's render tree before the scene world's
// shell mounts: the parked game cannot be disposed, so the scene world never mounts.
class SceneWorldAfterAParkedGame : public SceneWorldShell {
protected:
    void SetUp() override {}
};

TEST_F(SceneWorldAfterAParkedGame, APictureHoldingParkedGameEndsInTheStaticFallback)
{
    HeadlessSceneShellHost firstView{QSizeF(640, 400)};
    auto first = makeSession(firstView, SceneWorldTargetPlatform::web);
    first->setRouteVisible(true);
    run(100ms);
    ASSERT_TRUE(first->isGameMounted()) << "off a scene-world platform: the game";
    first->setApplicationState(IslandSceneApplicationState::paused);
    run(100ms);
    const VantrelIslandGamePtr parked = coordinator->parkedGame();
    ASSERT_TRUE(parked);
    first->dispose();
    gameHost.showGame(parked); // still drawn somewhere: it cannot let go of its pictures

    session = makeSession(host, SceneWorldTargetPlatform::windows);
    session->setRouteVisible(true);
    run(100ms);
    EXPECT_FALSE(session->isSceneWorldMounted());
    EXPECT_FALSE(host.sceneWorld()) << "no surface was built";
    EXPECT_TRUE(session->isStaticFallback());
    EXPECT_EQ(session->fallbackReason(), QStringLiteral("scene_world_retained_runtime_dirty"));
    gameHost.showReleased(Qt::black);
}

} // namespace
