// World editing through the whole client: the application's own container, against the local
// service, commits a world-edit export of the island it shows through its own repository
// provider, scene mutation pipeline and scene controller, and the shown island moves to the new
// scene version and plan revision.

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/providers/scene_mutation_coordinator_provider.h"
#include "features/island_scene_model/world_edit/scene_world_edit_bindings.h"
#include "features/island_scene_model/world_edit/scene_world_edit_commit_coordinator.h"
#include "features/island_scene_model/world_edit/scene_world_edit_repository_provider.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "features/island_scene/world_edit/world_edit_fixture.h"

#include <gtest/gtest.h>

namespace {

const QString kIsland = QStringLiteral("isl_tinglan_0001");

class WorldEditServiceTest : public vantrel::test::AppServiceTest {};

TEST_F(WorldEditServiceTest, TheAppsOwnProviderCommitsAnExportAndTheShownIslandMovesToItsVersion)
{
    // Publishing comes before the client starts, so the bundle it loads can already carry a scene
    // world. The wait below ends only once both the bundle and its sceneWorld are there.
    service().control("POST", QStringLiteral("/__control/scene-world/publish"),
                      nlohmann::json{{"islandId", kIsland.toStdString()}});
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kIsland), nullptr);
    // Both links are held to the end of the test, so the controller read for the before and after
    // states, and the mutation coordinator handed to the commit, are not let go in between.
    const providers::KeepAliveLink keepScene = container->keepAlive(islandSceneControllerProvider(kIsland));
    const providers::KeepAliveLink keepMutations = container->keepAlive(sceneMutationCoordinatorProvider(kIsland));
    auto scene = container->read(islandSceneControllerProvider(kIsland));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return scene->state().bundle && scene->state().bundle->sceneWorld; }));
    const SceneBundlePtr before = scene->state().bundle;

    // With false as the first argument, repeated calls must give back the same pointer. With true,
    // the bindings must be usable, hand out the container's own repository and read the very
    // bundle the controller shows.
    EXPECT_EQ(SceneWorldEditBindings::resolve(false, kIsland, *container),
              SceneWorldEditBindings::resolve(false, kIsland, *container));
    const auto bindings = SceneWorldEditBindings::resolve(true, kIsland, *container);
    ASSERT_TRUE(bindings->usable());
    EXPECT_EQ(bindings->repository(), container->read(sceneWorldEditRepositoryProvider.handle()));
    EXPECT_EQ(bindings->bundleReader()(), before);

    // The fence is taken from the world on show, and both revision checks below count from its
    // expectedPlanRevision. The two operations on one cell make up a single commit, so a base of n
    // must become n + 1, not n + 2.
    const SceneWorldEditExportFence fence = world_edit_test::fenceOfShownWorld(*before, 4, 2);
    const SceneWorldEditExport exported = world_edit_test::exportOn(fence, R"([
        {"op": "terrain.lower", "chunkX": 1, "chunkZ": 2, "cellX": 3, "cellZ": 4, "radius": 0, "steps": 1},
        {"op": "surface.paint", "chunkX": 1, "chunkZ": 2, "cellX": 3, "cellZ": 4, "radius": 0, "material": "GRASS"}])");

    // The last argument decides whether a fence is still current; it compares against a copy
    // captured by value, so it does not depend on the local's lifetime.
    auto commits = std::make_shared<SceneWorldEditCommitCoordinator>(
        kIsland, bindings->repository(), container->read(sceneMutationCoordinatorProvider(kIsland)),
        bindings->bundleReader(), bindings->reconcile(),
        [fence](const SceneWorldEditExportFence &current) { return current == fence; });
    const auto committed = commits->commit(exported, fence);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return committed.isReady(); }, 15000));
    ASSERT_FALSE(committed.hasFailed());
    EXPECT_EQ(committed.result().planRevision, fence.expectedPlanRevision + 1);

    const SceneBundlePtr after = scene->state().bundle;
    EXPECT_EQ(after->island.sceneVersion, before->island.sceneVersion + 1);
    EXPECT_EQ(after->sceneWorld->planRevision(), fence.expectedPlanRevision + 1);
    EXPECT_EQ(after->sceneWorld->contentHash(), committed.result().contentHash);
    // Looks into the service's own record as well, since the checks above see only what the client
    // was told or shows.
    EXPECT_EQ(service().world()["sceneWorldVersions"][kIsland.toStdString()].size(), 1u);
}

} // namespace
