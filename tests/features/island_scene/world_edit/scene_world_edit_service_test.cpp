// World edits against the local service: the export of the island's published world is committed
// through the island's own scene mutation pipeline, repository provider and bindings; a commit
// whose answer is lost resumes, a conflicting scene is re-synchronised, and the service keeps
// exactly one committed version.

#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/scene_data/scene_service_client.h"
#include "features/island_scene_model/world_edit/scene_world_edit_bindings.h"
#include "features/island_scene_model/world_edit/scene_world_edit_commit_coordinator.h"
#include "features/island_scene_model/world_edit/scene_world_edit_repository.h"
#include "features/island_scene_model/world_edit/scene_world_edit_repository_provider.h"
#include "features/island_scene/world_edit/world_edit_fixture.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using namespace scene_test;
using vantrel::test::awaitResult;

class SceneWorldEditServiceTest : public vantrel::test::LocalServiceTest {
protected:
    // The island carries the projection fixture; the client shows it.
    void publishAndLoad(SceneServiceClient &client)
    {
        service().control("POST", QStringLiteral("/__control/scene-world/publish"),
                          nlohmann::json{{"islandId", kIsland.toStdString()}});
        controller = client.controller();
        ASSERT_TRUE(awaitRefresh(controller->refresh({.force = true})));
        ASSERT_TRUE(controller->state().bundle && controller->state().bundle->sceneWorld)
            << "the published projection is accepted";
        bindings = SceneWorldEditBindings::resolve(true, kIsland, client.container());
        ASSERT_TRUE(bindings->usable());
        commits = std::make_shared<SceneWorldEditCommitCoordinator>(
            kIsland, bindings->repository(), client.coordinator(), bindings->bundleReader(), bindings->reconcile(),
            [this](const SceneWorldEditExportFence &f) { return fenceCurrent && f == fence; });
        fence = world_edit_test::fenceOfShownWorld(*controller->state().bundle);
    }

    // The renderer's export of one raise, one flatten and one paint on the shown world.
    SceneWorldEditExport exportOfThreeTools() const
    {
        return world_edit_test::exportOn(fence, R"([
            {"op": "terrain.raise", "chunkX": 1, "chunkZ": 1, "cellX": 8, "cellZ": 8, "radius": 2, "steps": 2},
            {"op": "terrain.flatten", "chunkX": 2, "chunkZ": 1, "cellX": 4, "cellZ": 4, "radius": 1, "elevationSteps": 2},
            {"op": "surface.paint", "chunkX": 1, "chunkZ": 1, "cellX": 8, "cellZ": 8, "radius": 1, "material": "SAND"}])");
    }

    static SceneWorldEditCommitResult awaitCommit(const async::SharedFuture<SceneWorldEditCommitResult> &future)
    {
        return awaitResult([](async::SharedFuture<SceneWorldEditCommitResult> f) -> QCoro::Task<SceneWorldEditCommitResult> {
            SceneWorldEditCommitResult result = co_await f;
            co_return result;
        }(future));
    }

    nlohmann::json versions() { return service().world()["sceneWorldVersions"][kIsland.toStdString()]; }

    std::shared_ptr<IslandSceneController> controller;
    std::shared_ptr<const SceneWorldEditBindings> bindings;
    std::shared_ptr<SceneWorldEditCommitCoordinator> commits;
    SceneWorldEditExportFence fence;
    bool fenceCurrent = true;
};

TEST_F(SceneWorldEditServiceTest, ACommittedExportMovesTheSceneToTheNextPlanRevision)
{
    SceneServiceClient client(service());
    publishAndLoad(client);
    const std::int64_t plan = fence.expectedPlanRevision;
    const double raisedBefore = controller->state().bundle->sceneWorld->cellAt(24, 24).elevation();

    const SceneWorldEditCommitResult result = awaitCommit(commits->commit(exportOfThreeTools(), fence));
    EXPECT_EQ(result.planRevision, plan + 1);
    EXPECT_NE(result.contentHash, fence.contentHash);
    const SceneBundlePtr shown = controller->state().bundle;
    EXPECT_EQ(shown->island.sceneVersion, 8);
    EXPECT_EQ(shown->sceneWorld->planRevision(), plan + 1);
    EXPECT_EQ(shown->sceneWorld->contentHash(), result.contentHash);
    // The raise and the flatten reached the terrain the client decoded.
    EXPECT_EQ(shown->sceneWorld->cellAt(24, 24).elevation(), std::min(12.0, raisedBefore + 1.0));
    EXPECT_EQ(shown->sceneWorld->cellAt(36, 20).elevation(), 1.0);

    ASSERT_EQ(versions().size(), 1u);
    EXPECT_EQ(versions()[0]["kind"], "COMMITTED_STATE");
    const nlohmann::json creates = service().requests("POST", QStringLiteral("/islands/") + kIsland + "/scene-patches");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0]["body"]["expectedSceneVersion"], 7);
    EXPECT_EQ(creates[0]["body"]["expectedPlanRevision"], plan);
    EXPECT_EQ(creates[0]["body"]["operations"][0]["op"], "terrain.raise");
}

// The service commits, then the connection closes without an answer (twice). The next commit of the same preview sends only the commit step
// again, with its first key; the service answers it as a replay and holds one version.
TEST_F(SceneWorldEditServiceTest, ACommitWhoseAnswerIsLostResumesAndTheServiceHoldsOneVersion)
{
    SceneServiceClient client(service());
    publishAndLoad(client);
    const QString commitPath = QStringLiteral("/scene-patches/sp_0001/commit");
    service().script({.method = QStringLiteral("POST"), .path = commitPath, .times = 2, .abort = true,
                      .passThrough = true});
    const SceneWorldEditExport exported = exportOfThreeTools();
    int lost = 0;
    std::optional<SceneWorldEditCommitResult> result;
    for (int attempt = 0; attempt < 4 && !result; ++attempt) {
        try {
            result = awaitCommit(commits->commit(exported, fence));
        } catch (const ApiFailure &failure) {
            ++lost;
            ASSERT_TRUE(commits->hasPendingCommit()) << failure.code().toStdString();
            ASSERT_EQ(versions().size(), 1u) << "applied, though the answer was lost";
        }
    }
    ASSERT_TRUE(result);
    EXPECT_GE(lost, 1);
    EXPECT_EQ(result->planRevision, fence.expectedPlanRevision + 1);
    EXPECT_EQ(versions().size(), 1u);
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 8);
    EXPECT_EQ(service().requests("POST", QStringLiteral("/islands/") + kIsland + "/scene-patches").size(), 1u);
    const nlohmann::json attempts = service().requests("POST", commitPath);
    ASSERT_GE(attempts.size(), 3u);
    for (const auto &request : attempts)
        EXPECT_EQ(request["headers"]["idempotency-key"], attempts[0]["headers"]["idempotency-key"]);
}

// Another editor committed after the preview was made: the create step meets a real version
// conflict, the scene is re-synchronised and nothing is committed for this preview.
TEST_F(SceneWorldEditServiceTest, AConflictingSceneIsResynchronisedAndNothingIsCommitted)
{
    SceneServiceClient client(service());
    publishAndLoad(client);
    service().control("POST", QStringLiteral("/__control/scene-world/advance"),
                      nlohmann::json{{"islandId", kIsland.toStdString()}});
    try {
        (void)awaitCommit(commits->commit(exportOfThreeTools(), fence));
        FAIL() << "committed against a changed scene";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "SCENE_VERSION_CONFLICT");
        EXPECT_EQ(failure.message(), "场景已变化并刷新，请重新预览后再操作。");
    }
    EXPECT_FALSE(commits->hasPendingCommit());
    EXPECT_TRUE(versions().is_null() || versions().empty());
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 8);
    EXPECT_EQ(controller->state().bundle->sceneWorld->planRevision(), fence.expectedPlanRevision + 1);
}

// The data source's answer checks reach the caller as the world-edit data failure.
TEST_F(SceneWorldEditServiceTest, AnAnswerOfAnotherIslandIsInvalidData)
{
    SceneServiceClient client(service());
    publishAndLoad(client);
    Json data = world_edit_test::fixture("patch_create_answer.json");
    data["patch"]["islandId"] = "isl_other";
    const nlohmann::json answer = {{"data", nlohmann::json::parse(data.dump())},
                                   {"meta", {{"sceneVersion", 7}, {"idempotentReplay", false}}}};
    service().script({.method = QStringLiteral("POST"), .path = QStringLiteral("/islands/") + kIsland + "/scene-patches",
                      .status = 201, .body = answer});
    try {
        (void)awaitCommit(commits->commit(exportOfThreeTools(), fence));
        FAIL() << "accepted";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "INVALID_SCENE_WORLD_EDIT_DATA");
        EXPECT_EQ(failure.message(), "世界编辑响应格式无效。");
    }
    EXPECT_TRUE(versions().is_null() || versions().empty());
}

// The repository straight over the service, with contexts made here: the caller's operations are
// checked before anything is sent, and a committed answer is believed only with the scene version
// of a context that is still current.
TEST_F(SceneWorldEditServiceTest, TheRepositoryTrustsOnlyWhatItCanCheck)
{
    SceneServiceClient client(service());
    publishAndLoad(client);
    auto repository = client.container().read(sceneWorldEditRepositoryProvider.handle());
    auto contextOf = [&](const char *key) {
        return std::make_shared<SceneMutationContext>(QString::fromLatin1(key), fence.sceneVersion,
                                                      fence.expectedPlanRevision, QDateTime::currentDateTimeUtc());
    };
    const QString createPath = QStringLiteral("/islands/") + kIsland + "/scene-patches";

    const Json broken = vantrel::test::parseJsonText(
        R"([{"op": "terrain.raise", "chunkX": 0, "chunkZ": 0, "cellX": 0, "cellZ": 0, "radius": 0, "steps": 0}])");
    EXPECT_THROW((void)awaitResult(repository->createPatch(kIsland, fence.expectedPlanRevision, contextOf("k-0"), broken)),
                 FormatError);
    EXPECT_TRUE(service().requests("POST", createPath).empty()) << "nothing is sent for operations that break the format";

    const SceneWorldCreatedPatch created = awaitResult(repository->createPatch(
        kIsland, fence.expectedPlanRevision, contextOf("k-1"), exportOfThreeTools().toOperationsJson()));
    EXPECT_EQ(created, (SceneWorldCreatedPatch{QStringLiteral("sp_0001"), kIsland, fence.expectedPlanRevision}));

    // An answer without meta is the API client's own failure.
    Json answer = world_edit_test::fixture("patch_commit_answer.json");
    service().script({.method = QStringLiteral("POST"), .path = QStringLiteral("/scene-patches/sp_0001/commit"),
                      .body = nlohmann::json{{"data", nlohmann::json::parse(answer.dump())}}});
    try {
        (void)awaitResult(repository->commitPatch(created.patchId, fence.expectedPlanRevision, contextOf("k-2")));
        ADD_FAILURE() << "accepted without meta";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "INVALID_SCENE_MUTATION_RESPONSE");
    }

    // A context cancelled before the answer arrives keeps no scene version: not believed.
    auto cancelled = contextOf("k-3");
    cancelled->cancel();
    try {
        (void)awaitResult(repository->commitPatch(created.patchId, fence.expectedPlanRevision, cancelled));
        ADD_FAILURE() << "accepted for a cancelled context";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "INVALID_SCENE_WORLD_EDIT_DATA");
    }
}

} // namespace
