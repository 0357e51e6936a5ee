/*
 * Follows a shell session through its life: taking the single render surface, loading, drawing,
 * losing the surface, and falling back when it cannot be had. Shells sit on headless hosts and
 * share one virtual clock, coordinator, health controller and layer factory, so what one session
 * does with the surface is felt by the next. A test makes a shell, shows its route, lets time pass
 * with run() and then compares host frames, callbacks, lease and health. Each shell starts hidden,
 * and nothing is mounted before its route is shown. The last tests feed frame timings to a health
 * controller without any shell.
 */
#include "../game/scene_game_fixture.h"

#include "base/async/virtual_scheduler.h"
#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/monitoring/island_runtime_health_controller.h"
#include "core/monitoring/island_runtime_health_controller_provider.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene/shell/headless_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_frame_scheduler.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/scene_frame_timing_source.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// One shell on a headless view, with the application's arbiter and health controller; frames
// are drawn whenever the view wants one, one tick of virtual time apart, unless the test stalls.
struct ShellUnderTest {
    // Declared before the session, which is given a plain pointer to it, so the host is destroyed
    // after the session.
    HeadlessSceneShellHost host{QSizeF(640, 400)};
    std::shared_ptr<IslandSceneShellSession> session;
    int loaded = 0, unavailable = 0;
    QList<bool> visibility;
};

class SceneShell : public testing::Test {
protected:
    // Disposal can leave a release running on the clock, so 5 s pass while the hosts, the
    // coordinator and the layers still exist. That is well over the 1200 ms a release may wait for
    // its game.
    ~SceneShell() override
    {
        for (auto &shell : shells) {
            if (shell->session) {
                shell->session->dispose();
            }
        }
        clock.advance(5000ms);
    }

    // The callbacks refer to the shell by reference, so the shell must stay where it is. Both
    // callers make it on the heap, and moving its unique_ptr into a vector does not move the
    // object.
    IslandSceneShellConfig configFor(ShellUnderTest &shell, IslandSceneViewModelPtr model = {})
    {
        IslandSceneShellConfig config;
        config.viewModel = model ? model : island;
        config.currentUserId = QStringLiteral("u-1");
        config.onInitialSceneLoaded = [&shell] { ++shell.loaded; };
        config.onSceneUnavailable = [&shell] { ++shell.unavailable; };
        config.onSceneVisibilityChanged = [&shell](bool visible) { shell.visibility.append(visible); };
        return config;
    }

    // Reduced motion is the default because it leaves an idle scene without frames of its own,
    // which makes exact frame counts possible. The returned reference stays good when more shells
    // are made, since the vector holds pointers.
    ShellUnderTest &makeShell(bool reducedMotion = true)
    {
        auto shell = std::make_unique<ShellUnderTest>();
        IslandSceneShellSession::Dependencies deps;
        deps.scheduler = &clock;
        deps.host = &shell->host;
        deps.coordinator = coordinator;
        deps.health = health;
        deps.layers = layers;
        deps.animationsDisabled = reducedMotion;
        // Drawn-frame spans go straight to the fixture's health controller, so slow drawing in a
        // test can degrade the scene.
        deps.frameTiming = [this](qint64 span) { health->recordFrameTotalSpans({span}); };
        shell->session = IslandSceneShellSession::create(configFor(*shell), std::move(deps));
        shells.push_back(std::move(shell));
        return *shells.back();
    }

    void run(std::chrono::milliseconds span)
    {
        // Each shell draws at most one frame per tick, and only when its host wants one, so
        // drawnFrames() counts what the session asked for. A stall holds back all shells together.
        for (auto t = 0ms; t < span; t += 1ms) {
            clock.advance(1ms);
            for (auto &shell : shells) {
                if (!stalled && shell->host.frameWanted()) {
                    shell->host.drawFrame();
                }
            }
        }
    }

    async::VirtualScheduler clock;
    std::shared_ptr<IslandRenderSurfaceCoordinator> coordinator = std::make_shared<IslandRenderSurfaceCoordinator>();
    std::vector<IslandRuntimeHealthReport> reports;
    std::shared_ptr<IslandRuntimeHealthController> health = std::make_shared<IslandRuntimeHealthController>(
        QStringLiteral("linux"),
        [this](IslandRuntimeHealthReport report) -> QCoro::Task<void> {
            reports.push_back(std::move(report));
            co_return;
        },
        clock);
    std::shared_ptr<SceneLayerLog> log = std::make_shared<SceneLayerLog>();
    // Shared by every shell of a test, so the log's creation counts run across shells and show
    // whether a game was built again.
    std::shared_ptr<TestLayerFactory> layers = std::make_shared<TestLayerFactory>(log);
    IslandSceneViewModelPtr island = share(sampleIsland());
    std::vector<std::unique_ptr<ShellUnderTest>> shells;
    bool stalled = false;
};

TEST_F(SceneShell, AFreeSurfaceMountsAtOnceAndFramesStartOnlyOnceTheGameHasLoaded)
{
    // An entry for a layer kind keeps the load of that layer open until resolve() is called.
    layers->pendingLoads[IslandSceneLayerKind::terrain] = {};
    ShellUnderTest &shell = makeShell();
    shell.session->setRouteVisible(true);
    ASSERT_TRUE(shell.session->isGameMounted()) << "no waiting for a free surface";
    EXPECT_EQ(shell.host.attachedGame(), shell.session->game().get());
    // Confirming the attachment needs frames and time, but not the loaded game: after 200 ms the
    // surface is settled while the frame scheduler is still not started.
    run(200ms);
    EXPECT_EQ(coordinator->attachedGame(), shell.session->game()) << "attachment confirmed";
    EXPECT_EQ(shell.loaded, 0);
    EXPECT_FALSE(shell.session->frameScheduler()->isStarted());

    layers->pendingLoads[IslandSceneLayerKind::terrain].resolve();
    // No time has passed since resolve(), so the callback ran inside it.
    EXPECT_EQ(shell.loaded, 1) << "the startup cover gives way on the loaded scene, not on a timer";
    run(100ms);
    EXPECT_TRUE(shell.session->frameScheduler()->isStarted());
    EXPECT_EQ(shell.visibility, QList<bool>{true});
    EXPECT_EQ(health->visibleSceneCount(), 1);
}

TEST_F(SceneShell, AnIdleIslandDrawsNoFramesUntilSomethingAsksForOne)
{
    ShellUnderTest &shell = makeShell(true);
    shell.session->setRouteVisible(true);
    run(500ms);
    // Mounting and loading draw frames of their own, so the count is taken after they have settled
    // and later frames are measured against it.
    const int settled = shell.host.drawnFrames();
    run(30000ms);
    EXPECT_EQ(shell.host.drawnFrames(), settled);
    IslandSceneShellConfig moved = shell.session->config();
    moved.presentation.scale = 1.2;
    shell.session->update(moved);
    run(100ms);
    EXPECT_EQ(shell.host.drawnFrames(), settled + 1) << "a presentation change draws one frame";
    EXPECT_FALSE(health->isDegraded());
}

TEST_F(SceneShell, ADragPreviewDrawsAFrameOnlyWhenTheGameTookAChange)
{
    ShellUnderTest &shell = makeShell(true);
    const SceneObjectDragPreview preview{{SceneObjectKind::building, QStringLiteral("b1")}, 0.4, 0.6, true};
    // The return value tells whether the game took a change; without a game there is nothing to
    // change, and the preview is not kept for later.
    EXPECT_FALSE(shell.session->setObjectDragPreview(preview)) << "no game mounted";
    shell.session->setRouteVisible(true);
    run(500ms);
    const int settled = shell.host.drawnFrames();
    const int invalidations = log->roadInvalidations;

    ASSERT_TRUE(shell.session->setObjectDragPreview(preview));
    EXPECT_EQ(log->roadInvalidations, invalidations + 1) << "the roads follow the building";
    // The preview is drawn by a timed request, so the run has to cover at least one interval.
    run(100ms);
    EXPECT_EQ(shell.host.drawnFrames(), settled + 1);
    EXPECT_FALSE(shell.session->setObjectDragPreview(preview)) << "the same preview";
    run(100ms);
    EXPECT_EQ(shell.host.drawnFrames(), settled + 1);

    ASSERT_TRUE(shell.session->clearObjectDragPreview());
    // One tick is far less than the 16.667 ms interval, so a timed request would not have been
    // drawn by now.
    run(1ms);
    EXPECT_EQ(shell.host.drawnFrames(), settled + 2) << "the end of a drag is drawn at once";
    EXPECT_FALSE(shell.session->clearObjectDragPreview());
    EXPECT_FALSE(shell.session->game()->dragPreview());
}

TEST_F(SceneShell, AnimatedIslandStepsOncePerDrawnFrame)
{
    ShellUnderTest &shell = makeShell(false);
    shell.session->setRouteVisible(true);
    run(100ms);
    const int before = shell.host.drawnFrames();
    run(1000ms);
    // One frame per interval gives 1000 / 16.667 = 60; the lower bound leaves room for ticks and
    // the upper one for a frame already under way.
    EXPECT_GE(shell.host.drawnFrames() - before, 50);
    EXPECT_LE(shell.host.drawnFrames() - before, 61);
    EXPECT_FALSE(health->isDegraded()) << "drawn frames are timed and fast";
}

TEST_F(SceneShell, TheBackgroundParksTheGameAndTheNextShellReusesIt)
{
    ShellUnderTest &first = makeShell();
    first.session->setRouteVisible(true);
    run(100ms);
    const VantrelIslandGamePtr game = first.session->game();
    // Pausing the application gives up the surface but parks the game with the coordinator, unlike
    // hiding the route, which disposes it.
    first.session->setApplicationState(IslandSceneApplicationState::paused);
    run(100ms);
    EXPECT_FALSE(first.session->isGameMounted());
    EXPECT_EQ(coordinator->parkedGame(), game);
    EXPECT_FALSE(game->isDisposed());
    // The parked game belongs to the coordinator by now, so disposing the session that made it
    // must leave it alive for the next shell.
    first.session->dispose();
    run(100ms);

    ShellUnderTest &second = makeShell();
    second.session->setRouteVisible(true);
    ASSERT_TRUE(second.session->isGameMounted());
    EXPECT_EQ(second.session->game(), game) << "taken over, not rebuilt";
    // Both shells use the same factory and log, so a second game would have counted a second
    // terrain layer.
    EXPECT_EQ(log->created.count(QStringLiteral("TerrainLayer")), 1);
    run(100ms);
    EXPECT_TRUE(second.session->frameScheduler()->isStarted()) << "starts right after its attachment is confirmed";
    EXPECT_EQ(second.loaded, 1);
    EXPECT_FALSE(coordinator->parkedGame());
}

TEST_F(SceneShell, AHiddenRouteDisposesTheGameAndShowsTheReleasedCanvas)
{
    ShellUnderTest &shell = makeShell();
    shell.session->setRouteVisible(true);
    run(100ms);
    const VantrelIslandGamePtr game = shell.session->game();
    // Read while the game is alive, because the released canvas is expected to keep the colour of
    // the game that has gone.
    const QColor deep = QColor::fromRgba(game->visualPalette().deepWater.argb());
    shell.session->setRouteVisible(false);
    run(100ms);
    EXPECT_TRUE(game->isDisposed());
    EXPECT_FALSE(coordinator->parkedGame());
    // Nothing is parked and the lease is returned, so the surface is free for any shell, this one
    // included.
    EXPECT_FALSE(coordinator->hasLease());
    EXPECT_TRUE(shell.host.showsReleased());
    EXPECT_EQ(shell.host.releasedColour(), deep);
    EXPECT_EQ(shell.visibility, (QList<bool>{true, false}));

    shell.session->setRouteVisible(true);
    EXPECT_TRUE(shell.session->isGameMounted()) << "shown again, the shell mounts a new game";
    EXPECT_NE(shell.session->game(), game);
}

TEST_F(SceneShell, AnInactiveApplicationKeepsTheSurfaceAndOnlyStopsFrames)
{
    ShellUnderTest &shell = makeShell(false);
    shell.session->setRouteVisible(true);
    run(100ms);
    shell.session->setApplicationState(IslandSceneApplicationState::inactive);
    const int frames = shell.host.drawnFrames();
    run(1000ms);
    EXPECT_TRUE(shell.session->isGameMounted());
    EXPECT_TRUE(coordinator->hasLease());
    // One frame may have been asked for before the state changed, hence the extra one.
    EXPECT_LE(shell.host.drawnFrames(), frames + 1);
    // Another window has the focus; the system still asks for a repaint of this one.
    shell.host.drawFrame();
    EXPECT_FALSE(health->isDegraded()) << "a repaint of an unfocused window is no hidden work";
    shell.session->setApplicationState(IslandSceneApplicationState::resumed);
    run(500ms);
    // 500 ms would hold about 30 frames; 20 shows that they run again without counting them
    // exactly.
    EXPECT_GE(shell.host.drawnFrames(), frames + 20);
}

TEST_F(SceneShell, ARefusedReleaseEndsInTheStaticFallbackOnce)
{
    ShellUnderTest &holder = makeShell();
    holder.session->setRouteVisible(true);
    run(100ms);
    holder.host.setHoldsGames(true); // its view never lets the game go

    ShellUnderTest &next = makeShell();
    next.session->setRouteVisible(true);
    EXPECT_FALSE(next.session->isGameMounted());
    // Longer than the 1200 ms that a release waits for its game to leave the view, so the wait has
    // certainly run out.
    run(1500ms);
    EXPECT_TRUE(next.session->isStaticFallback());
    EXPECT_EQ(next.session->fallbackReason(), QStringLiteral("release_invariant"));
    EXPECT_EQ(next.unavailable, 1);
    ASSERT_TRUE(health->isDegraded());
    EXPECT_EQ(health->degradationReason(), IslandRuntimeDegradationReason::renderSurfaceInvariant);

    // Showing the route again is what would normally mount a game, so this proves that the
    // fallback is remembered and not reported twice.
    next.session->setRouteVisible(false);
    next.session->setRouteVisible(true);
    run(500ms);
    EXPECT_FALSE(next.session->isGameMounted()) << "the fallback is for good";
    EXPECT_EQ(next.unavailable, 1);
    // The host lets go again so that the holder can finish its release when the fixture disposes
    // it.
    holder.host.setHoldsGames(false);
    holder.host.dropHeldGame();
}

TEST_F(SceneShell, TheTwentyFirstFailedAttachmentCheckGivesUp)
{
    ShellUnderTest &shell = makeShell();
    shell.host.setRefusesGames(true);
    shell.session->setRouteVisible(true);
    // The clock stands still here: the checks are counted in drawn frames, not in time.
    for (int frame = 0; frame < 20; ++frame) {
        shell.host.drawFrame();
    }
    EXPECT_FALSE(shell.session->isStaticFallback()) << "the first 20 failures retry after a frame";
    shell.host.drawFrame();
    EXPECT_TRUE(shell.session->isStaticFallback());
    EXPECT_EQ(shell.session->fallbackReason(), QStringLiteral("attach_failed"));
    // The run gives the failed shell time to report itself unavailable and to return its lease.
    run(100ms);
    EXPECT_EQ(shell.unavailable, 1);
    EXPECT_FALSE(shell.session->isGameMounted());
    EXPECT_FALSE(coordinator->hasLease());
}

TEST_F(SceneShell, StalledFramesDegradeThenRecoverOnce)
{
    ShellUnderTest &shell = makeShell(false);
    shell.session->setRouteVisible(true);
    run(100ms);
    const VantrelIslandGamePtr first = shell.session->game();
    stalled = true;
    run(520ms); // the next timed step plus the 500 ms watchdog
    EXPECT_TRUE(health->isDegraded());
    EXPECT_EQ(health->degradationReason(), IslandRuntimeDegradationReason::schedulerLag);
    EXPECT_TRUE(first->runtimeDegraded());
    // The timed step comes by 17 ms, the lag 500 ms later and the recovery 1000 ms after that:
    // 1517 ms, inside the 1520 ms run so far. The old game is released and a new one mounted in
    // the remaining time.
    run(1000ms);
    EXPECT_TRUE(shell.session->recoveryUsed());
    ASSERT_TRUE(shell.session->isGameMounted()) << "released, then activated again";
    const VantrelIslandGamePtr second = shell.session->game();
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->isDisposed());
    EXPECT_TRUE(second->runtimeDegraded()) << "a later game starts degraded";
    stalled = false;
    run(100ms);
    // The recovered scheduler stays degraded although frames are drawn again.
    EXPECT_TRUE(shell.session->frameScheduler()->isDegraded());
    EXPECT_FALSE(shell.session->frameScheduler()->hasContinuousMotion() && !shell.session->frameScheduler()->isDegraded());

    stalled = true;
    shell.session->frameScheduler()->requestFrame(true);
    // Twice the time the first stall needed, so a second recovery would have shown by now.
    run(3000ms);
    EXPECT_EQ(shell.session->game(), second) << "a second stall does not recover again";
    EXPECT_FALSE(shell.session->isStaticFallback());
}

TEST_F(SceneShell, TheGameSceneIsSyncedOnlyWhenItsInputsChange)
{
    ShellUnderTest &shell = makeShell();
    shell.session->setRouteVisible(true);
    run(100ms);
    const VantrelIslandGamePtr game = shell.session->game();
    IslandSceneShellConfig config = shell.session->config();

    config.onSceneUnavailable = [] {};
    // Both changes go in with one update, and the counter stays at 0 because neither belongs to
    // what the game scene is built from.
    config.characters.append(IslandSceneCharacter{});
    shell.session->update(config);
    EXPECT_EQ(shell.session->gameSceneSyncs(), 0) << "callbacks and characters are no scene change";

    // The content equals the old model and only the object is new, so the comparison goes by
    // identity.
    config.viewModel = share(sampleIsland());
    shell.session->update(config);
    EXPECT_EQ(shell.session->gameSceneSyncs(), 1) << "a new model object reaches the game though its signatures are equal";
    EXPECT_EQ(game->viewModel(), config.viewModel);

    SceneHitTarget target;
    target.kind = SceneObjectKind::building;
    target.id = QStringLiteral("b1");
    shell.session->setSelectedObject(target);
    EXPECT_EQ(shell.session->gameSceneSyncs(), 2);
    shell.session->setSelectedObject(target);
    EXPECT_EQ(shell.session->gameSceneSyncs(), 2) << "the same kind and id again is no change";

    config.voicePriorityMode = true;
    shell.session->update(config);
    EXPECT_EQ(shell.session->gameSceneSyncs(), 3);

    // The count stays at 3 because the game is not synced but replaced; releasing the old one and
    // mounting the next takes time, which the run below provides.
    config.currentUserId = QStringLiteral("u-2");
    shell.session->update(config);
    EXPECT_EQ(shell.session->gameSceneSyncs(), 3) << "another user restarts the surface instead";
    run(200ms);
    ASSERT_TRUE(shell.session->isGameMounted());
    EXPECT_NE(shell.session->game(), game);
}

TEST_F(SceneShell, TheScreeningPlayerFreezesFrames)
{
    ShellUnderTest &shell = makeShell(false);
    shell.session->setRouteVisible(true);
    run(100ms);
    IslandSceneShellConfig config = shell.session->config();
    config.framesSuspended = true;
    shell.session->update(config);
    const int frozen = shell.host.drawnFrames();
    run(1000ms);
    // A frame already asked for may still be drawn after the freeze.
    EXPECT_LE(shell.host.drawnFrames(), frozen + 1);
    config.framesSuspended = false;
    shell.session->update(config);
    run(500ms);
    EXPECT_GE(shell.host.drawnFrames(), frozen + 20);
}

TEST_F(SceneShell, DisposalReportsTheSceneHiddenOnceAndReleasesWithoutParking)
{
    ShellUnderTest &shell = makeShell();
    shell.session->setRouteVisible(true);
    run(100ms);
    const VantrelIslandGamePtr game = shell.session->game();
    shell.session->dispose();
    // The second call has to change nothing: one more hidden report would show in the list below,
    // and a second deregistration in the visible scene count.
    shell.session->dispose();
    run(100ms);
    EXPECT_EQ(shell.visibility, (QList<bool>{true, false}));
    EXPECT_EQ(health->visibleSceneCount(), 0);
    EXPECT_TRUE(game->isDisposed());
    EXPECT_FALSE(coordinator->parkedGame());
    EXPECT_FALSE(coordinator->hasLease());
}

TEST_F(SceneShell, AShellWithoutACoordinatorOwnsOneAndDisposesItAfterItsRelease)
{
    auto shell = std::make_unique<ShellUnderTest>();
    IslandSceneShellSession::Dependencies deps;
    deps.scheduler = &clock;
    deps.host = &shell->host;
    deps.layers = layers;
    // Built without makeShell(), as that would hand in the shared coordinator. The shell is not in
    // the fixture's list either, so the test disposes it itself.
    shell->session = IslandSceneShellSession::create(configFor(*shell), std::move(deps));
    shell->session->setRouteVisible(true);
    EXPECT_TRUE(shell->session->isGameMounted());
    // Keeps the coordinator alive past the session, so that its state can still be read after the
    // disposal.
    const auto owned = shell->session->coordinator();
    shell->session->dispose();
    // The coordinator goes after the release has finished, which happens on the clock and not
    // inside dispose().
    clock.advance(100ms);
    EXPECT_TRUE(owned->isDisposed());
}

} // namespace

namespace {

// The warmth time is taken from the scheduler's wall clock, so it lies ten minutes ahead in
// virtual time whatever the real date is. The test reads the level back as room-7 and so relies on
// that room being first in the sample island.
IslandSceneViewModelPtr warmIsland(async::Scheduler &clock, std::int64_t participants)
{
    IslandSceneViewModel model = sampleIsland();
    const auto now = std::chrono::sys_time<std::chrono::microseconds>(
        std::chrono::milliseconds(clock.wallNow().toMSecsSinceEpoch()));
    model.voiceRooms[0].recentVoiceWarmth = IslandSceneVoiceWarmth{now + std::chrono::minutes(10)};
    model.voiceRooms[0].activeParticipantCount = participants;
    return share(std::move(model));
}

TEST_F(SceneShell, WarmVoiceRoomsReachTheGameOnceItsFramesStartWithBurstsOnlyWhereAllowed)
{
    // The level and the bursts are expected separately, because a room can be warm without bursts:
    // build mode and reduced motion suppress the bursts alone, while participants in the room
    // suppress the level too.
    struct Case {
        const char *name;
        bool reducedMotion;
        bool buildMode;
        std::int64_t participants;
        bool level;
        bool bursts;
    };
    const Case cases[] = {
        {"animated, normal mode", false, false, 0, true, true},
        {"build mode changes the level without bursts", false, true, 0, true, false},
        {"reduced motion has no bursts", true, false, 0, true, false},
        {"an occupied room gets no level", false, false, 2, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShellUnderTest &shell = makeShell(c.reducedMotion);
        IslandSceneShellConfig config = shell.session->config();
        config.viewModel = warmIsland(clock, c.participants);
        config.buildMode = c.buildMode;
        // Applied before the route is shown, so the game is mounted with the warm model and needs
        // no sync.
        shell.session->update(config);
        shell.session->setRouteVisible(true);
        run(50ms);
        const VantrelIslandGamePtr game = shell.session->game();
        EXPECT_EQ(game->voiceWarmthLevelFor(QStringLiteral("room-7")).has_value(), c.level);
        // Bursts show up as a running transient lease. The look comes after 50 ms, well inside the
        // 1200 ms that such a lease lasts.
        EXPECT_EQ(shell.session->frameScheduler()->isTransientLeaseActive(), c.bursts);
        // Gives the surface back, so that the shell of the next case can mount at once and does
        // not queue.
        shell.session->dispose();
        run(50ms);
    }
}

} // namespace

namespace {

TEST_F(SceneShell, ALeaseGrantedAfterTheRouteWasHiddenIsGivenBackAtOnce)
{
    ShellUnderTest &holder = makeShell();
    holder.session->setRouteVisible(true);
    run(50ms);
    holder.host.setHoldsGames(true); // its game leaves the view only a moment later
    ShellUnderTest &next = makeShell();
    next.session->setRouteVisible(true);
    EXPECT_FALSE(next.session->isGameMounted()) << "a held surface goes through the arbiter's queue";
    // Hidden while its request is still queued, so the lease will arrive at a session that no
    // longer wants it.
    next.session->setRouteVisible(false);
    holder.host.setHoldsGames(false);
    // Letting the held game go completes the holder's release, and with it the surface passes to
    // the waiting shell.
    holder.host.dropHeldGame();
    run(200ms);
    EXPECT_FALSE(next.session->isGameMounted());
    EXPECT_FALSE(holder.session->isGameMounted()) << "the holder was asked to let go";
    EXPECT_FALSE(coordinator->hasLease());
    EXPECT_FALSE(next.session->isStaticFallback());
}

TEST_F(SceneShell, ARecoveryWhoseGameCannotLeaveTheViewFallsBackForGood)
{
    ShellUnderTest &shell = makeShell(false);
    shell.session->setRouteVisible(true);
    run(100ms);
    shell.host.setHoldsGames(true);
    stalled = true;
    run(1520ms); // lag and degrade, then the degraded watchdog triggers the recovery
    ASSERT_TRUE(shell.session->recoveryUsed());
    EXPECT_FALSE(shell.session->isStaticFallback()) << "the release waits up to 1200 ms for the game to leave";
    // Drawing works again from here, so what follows is due to the held game alone and not to the
    // stall.
    stalled = false;
    // 1300 ms is past the 1200 ms limit for the game to leave the view.
    run(1300ms);
    EXPECT_TRUE(shell.session->isStaticFallback());
    EXPECT_EQ(shell.session->fallbackReason(), QStringLiteral("recovery_detach_failed"));
    EXPECT_EQ(shell.unavailable, 1);
    EXPECT_FALSE(shell.session->game()->isDisposed()) << "a game still in the view is neither parked nor disposed";
    // The view lets go so that the fixture's disposal meets no held game.
    shell.host.setHoldsGames(false);
    shell.host.dropHeldGame();
}

TEST_F(SceneShell, ANewVisibilityCallbackHearsTheCurrentVisibilityAtOnce)
{
    ShellUnderTest &shell = makeShell();
    shell.session->setRouteVisible(true);
    run(50ms);
    IslandSceneShellConfig config = shell.session->config();
    // Taking the callback away first makes the next update add one where none was, while the
    // visibility itself does not change.
    config.onSceneVisibilityChanged = nullptr;
    shell.session->update(config);
    auto heard = std::make_shared<QList<bool>>(); // outlives the test body: disposal reports too
    config.onSceneVisibilityChanged = [heard](bool visible) { heard->append(visible); };
    shell.session->update(config);
    // One entry, heard inside update(): no time has passed and no visibility change has happened
    // since the callback was set.
    EXPECT_EQ(*heard, QList<bool>{true});
}

} // namespace

namespace {

TEST_F(SceneShell, SlowDrawnFramesDegradeTheSceneThroughItsFrameTimings)
{
    ShellUnderTest &shell = makeShell(false);
    shell.session->setRouteVisible(true);
    run(100ms);
    // The screen takes a frame every 80 ms, so each step waits over 50 ms to be drawn: over
    // budget, yet never stalled.
    for (int tick = 0; tick < 12000 && !health->isDegraded(); tick += 80) {
        // After a draw the next step comes about 17 ms later and then waits for the next draw: 80
        // - 17 = 63 ms. That is over the frame budget but far below the 500 ms watchdog, so frame
        // timing is the one way to degrade here.
        stalled = true;
        run(79ms);
        stalled = false;
        run(1ms);
    }
    ASSERT_TRUE(health->isDegraded());
    EXPECT_EQ(health->degradationReason(), IslandRuntimeDegradationReason::frameBudget);
    EXPECT_TRUE(shell.session->frameScheduler()->isDegraded()) << "the controller's degradation reaches the frames";
    EXPECT_TRUE(shell.session->game()->runtimeDegraded());
    // Slow frames degrade the scene without using up the one recovery, which belongs to frames
    // that are not drawn at all.
    EXPECT_FALSE(shell.session->recoveryUsed());
}

} // namespace

namespace {

// The same slow frames, through the scene's frame-timing source that the health controller
// watches when the container installs it.
TEST(SceneFrameTimingSource, FeedsTheHealthControllerThatWatchesIt)
{
    async::VirtualScheduler clock;
    // Declared before the controller that is given its address, so it outlives it.
    SceneFrameTimingSource timings;
    IslandRuntimeHealthController health(
        QStringLiteral("linux"), [](IslandRuntimeHealthReport) -> QCoro::Task<void> { co_return; }, clock, &timings);
    health.setSceneVisible(true);
    for (int i = 0; i < 200 && !health.isDegraded(); ++i) {
        clock.advance(std::chrono::milliseconds(70));
        // The span is in microseconds and matches the 70 ms the clock has just moved, as if one
        // frame had filled the whole time.
        timings.record(70000);
    }
    EXPECT_TRUE(health.isDegraded());
    EXPECT_EQ(health.degradationReason(), IslandRuntimeDegradationReason::frameBudget);
}

// As the app builds its container: the installed source is the scene's, and the container's
// health controller is the one that hears it.
TEST(SceneFrameTimingSource, InstalledInTheContainerFeedsItsHealthController)
{
    async::VirtualScheduler clock;
    // The clock is passed both as the container's own and as the scheduler provider's value, so
    // whatever the container builds runs on virtual time.
    providers::ProviderContainer container(clock, {async::overrideScheduler(clock), sceneFrameTimingSourceOverride()});
    // The cast gives null if the container holds some other kind of source, so the check below
    // also proves that the override took effect.
    const auto timings =
        std::dynamic_pointer_cast<SceneFrameTimingSource>(container.read(frameTimingSourceProvider.handle()));
    ASSERT_NE(timings, nullptr);
    const auto health = container.read(islandRuntimeHealthControllerProvider.handle());
    ASSERT_NE(health, nullptr);
    health->setSceneVisible(true);
    // The spans go to the source and the state is read from the controller; nothing in the test
    // joins the two, so degrading shows that the container did.
    for (int i = 0; i < 200 && !health->isDegraded(); ++i) {
        clock.advance(std::chrono::milliseconds(70));
        timings->record(70000);
    }
    EXPECT_TRUE(health->isDegraded());
}

} // namespace
