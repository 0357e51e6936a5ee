/*
 * Checks what refreshObservedIslandScene does with a scene that is behind the version it must
 * reach. The fixture holds a scene at version 20 that requires 22, and each test settles the
 * repository's read in its own way. A bundle that is still too old makes the recovery coordinator
 * start a snapshot read, lost access does not, and a bundle that covers the requirement goes to
 * the callback.
 */
#include "../island_scene/scene_data/held_scene_repository.h"
#include "base/async/virtual_scheduler.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/islands/recovery/island_snapshot_recovery_coordinator.h"
#include "features/islands/refresh/observed_scene_refresh.h"

#include <gtest/gtest.h>

namespace {

// A scene that must reach version 22 while its repository keeps answering what the test says.
class ObservedSceneRefreshTest : public ::testing::Test {
protected:
    ObservedSceneRefreshTest()
    {
        repository = std::make_shared<scene_test::HeldSceneRepository>();
        scene = std::make_shared<IslandSceneController>(QStringLiteral("isl_1"), repository, scene_test::bundleAt(20));
        scene->requireSceneVersion(22);
        recovery = std::make_shared<IslandSnapshotRecoveryCoordinator>(
            scheduler,
            [this]() -> QCoro::Task<qint64> {
                ++snapshotReads;
                // Since this future is never fulfilled, the recovery cannot finish, and
                // snapshotReads counts how many were started.
                co_return co_await never.future(); // stays required while the test runs
            },
            [](const std::exception_ptr &) { return true; });
    }
    // The members go in reverse order, so never would be destroyed before recovery; disposing here
    // comes ahead of both.
    ~ObservedSceneRefreshTest() override { recovery->dispose(); }

    QCoro::Task<bool> run(std::function<void(const SceneBundlePtr &)> onBundle = {})
    {
        // isCurrent stays true, so no test here covers a refresh that is abandoned because its
        // observer moved on.
        return refreshObservedIslandScene({.isCurrent = [] { return true; },
                                           .readScene = [this] { return scene; },
                                           .readRecovery = [this] { return recovery; },
                                           .onRevalidatedBundle = std::move(onBundle)});
    }

    async::VirtualScheduler scheduler;
    std::shared_ptr<scene_test::HeldSceneRepository> repository;
    std::shared_ptr<IslandSceneController> scene;
    std::shared_ptr<IslandSnapshotRecoveryCoordinator> recovery;
    async::SharedPromise<qint64> never;
    int snapshotReads = 0;
};

TEST_F(ObservedSceneRefreshTest, ASceneLeftBehindAsksForOneRecovery)
{
    // A QCoro task starts running when it is created, so the read is already waiting when the next
    // line answers it.
    auto first = run();
    repository->answer(20);
    EXPECT_TRUE(recovery->recoveryRequired());
    EXPECT_EQ(snapshotReads, 1);

    auto second = run(); // the recovery is still required: nothing more is asked
    // 21 is newer than 20 but still short of 22, so the scene remains behind.
    repository->answer(21);
    EXPECT_EQ(snapshotReads, 1);
}

TEST_F(ObservedSceneRefreshTest, LostAccessAsksForNothing)
{
    auto refresh = run();
    // The scene is as far behind as before; it is the forbidden reply that keeps a recovery from
    // being asked for.
    repository->fail(ApiFailureKind::forbidden, "ISLAND_MEMBERSHIP_REQUIRED");
    EXPECT_FALSE(recovery->recoveryRequired());
}

TEST_F(ObservedSceneRefreshTest, ACoveringBundleIsHandedOn)
{
    SceneBundlePtr handed;
    bool done = false;
    // A named closure: the coroutine reads its captures after it resumed.
    const auto awaitRun = [&]() -> QCoro::Task<void> {
        const bool covered = co_await run([&handed](const SceneBundlePtr &bundle) { handed = bundle; });
        done = covered;
    };
    auto refresh = awaitRun();
    // Exactly the required version is enough. The reply resumes the coroutine, which sets done
    // from the returned true.
    repository->answer(22);
    EXPECT_TRUE(done);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->island.sceneVersion, 22);
    EXPECT_FALSE(recovery->recoveryRequired());
}

} // namespace
