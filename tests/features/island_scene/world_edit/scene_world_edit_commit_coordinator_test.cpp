// The two-step world-edit commit over the island's real scene mutation pipeline, with a repository
// and a scene that the test answers: resumption after lost answers, the reconcile table, the
// acknowledgement of the committed revision, stale fences and other previews.

#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/world_edit/scene_world_edit_commit_coordinator.h"
#include "features/island_scene_model/world_edit/scene_world_edit_repository.h"
#include "features/island_scene/world_edit/world_edit_fixture.h"

#include "features/island_scene/scene_mutation/future_code.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kOldHash = QString(64, QLatin1Char('a'));
const QString kNewHash = QString(64, QLatin1Char('b'));
constexpr std::int64_t kPlan = 3;    // E: the fence's plan revision
constexpr std::int64_t kVersion = 7; // the scene version edits start on

SceneBundlePtr bundleAt(std::int64_t sceneVersion, std::optional<std::int64_t> planRevision, const QString &hash,
                        const QString &islandId = kIsland)
{
    auto bundle = std::make_shared<SceneBundle>();
    bundle->island = SceneIsland{islandId, QStringLiteral("汀澜屿"), sceneVersion};
    bundle->sceneChangePipelineVersion = 2;
    if (planRevision) {
        SceneWorldProjection::Fields fields;
        fields.planRevision = *planRevision;
        fields.contentHash = hash;
        bundle->sceneWorld = std::make_shared<const SceneWorldProjection>(std::move(fields));
    }
    return bundle;
}

ApiFailure failure(ApiFailureKind kind, const char *code, std::optional<int> status = std::nullopt)
{
    return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("服务失败"), {.status = status});
}

// A repository whose answers the test scripts: each step succeeds unless a failure is queued for
// it; `holdCreate` keeps the next create waiting until released.
class FakeRepository final : public SceneWorldEditRepository {
public:
    struct Call {
        SceneMutationContextPtr context;
        Json operations;
    };
    std::vector<Call> creates;
    std::vector<Call> commits;
    std::deque<ApiFailure> createFailures;
    std::deque<ApiFailure> commitFailures;
    std::int64_t resultingSceneVersion = kVersion + 1;
    QString answeredIsland = kIsland;
    bool holdCreate = false;
    async::SharedPromise<void> release;

    QCoro::Task<SceneWorldCreatedPatch> createPatch(QString islandId, std::int64_t plan, SceneMutationContextPtr context,
                                                    Json operations) override
    {
        creates.push_back({context, operations});
        if (holdCreate) {
            const auto released = release.future();
            co_await released;
        }
        if (!createFailures.empty()) {
            const ApiFailure f = createFailures.front();
            createFailures.pop_front();
            throw f;
        }
        co_return SceneWorldCreatedPatch{QStringLiteral("sp_1"), answeredIsland == kIsland ? islandId : answeredIsland,
                                         plan};
    }

    QCoro::Task<SceneWorldCommittedPatch> commitPatch(QString patchId, std::int64_t plan,
                                                      SceneMutationContextPtr context) override
    {
        commits.push_back({context, Json()});
        if (!commitFailures.empty()) {
            const ApiFailure f = commitFailures.front();
            commitFailures.pop_front();
            throw f;
        }
        context->recordResponseMeta({resultingSceneVersion, false});
        co_return SceneWorldCommittedPatch{patchId, kIsland, plan, resultingSceneVersion};
    }
};

// The island's scene, its mutation pipeline and the commit coordinator under test.
struct Scene {
    SceneBundlePtr bundle = bundleAt(kVersion, kPlan, kOldHash);
    // What the forced refresh shows; none: unchanged.
    SceneBundlePtr refreshed = bundleAt(kVersion + 1, kPlan + 1, kNewHash);
    bool refreshAnswer = true;
    std::vector<std::int64_t> refreshes; // minimum scene versions asked for
    bool fenceCurrent = true;
    int keys = 0;
    std::shared_ptr<FakeRepository> repository = std::make_shared<FakeRepository>();
    std::shared_ptr<SceneMutationCoordinator> mutations;
    std::shared_ptr<SceneWorldEditCommitCoordinator> commits;

    Scene()
    {
        mutations = std::make_shared<SceneMutationCoordinator>(
            [this] { return bundle; }, []() -> QCoro::Task<bool> { co_return true; }, QStringLiteral("epoch:0"),
            [this] { return QStringLiteral("key-%1").arg(++keys); });
        commits = std::make_shared<SceneWorldEditCommitCoordinator>(
            kIsland, repository, mutations, [this] { return bundle; },
            [this](std::int64_t minimum) -> QCoro::Task<bool> {
                refreshes.push_back(minimum);
                if (refreshed)
                    bundle = refreshed;
                co_return refreshAnswer;
            },
            [this](const SceneWorldEditExportFence &) { return fenceCurrent; });
    }
};

SceneWorldEditExportFence fence()
{
    SceneWorldEditExportFence f;
    f.islandId = kIsland;
    f.actorId = QStringLiteral("host-1");
    f.sceneVersion = kVersion;
    f.expectedPlanRevision = kPlan;
    f.contentHash = kOldHash;
    f.ownerRevision = 2;
    f.surfaceGeneration = 5;
    return f;
}

// An export of the fence's world with one raise at (x, 0) of chunk 0.
SceneWorldEditExport exportRaising(int x = 1, bool valid = true)
{
    return world_edit_test::exportOn(fence(), R"([{"op": "terrain.raise", "chunkX": 0, "chunkZ": 0, "cellX": )" +
                                                  std::to_string(x) + R"(, "cellZ": 0, "radius": 1, "steps": 2}])",
                                     valid);
}

using CommitFuture = async::SharedFuture<SceneWorldEditCommitResult>;

QString codeOf(const CommitFuture &future)
{
    return scene_mutation_test::futureCode(future);
}

TEST(SceneWorldEditCommitCoordinatorTest, CommitsBothStepsAndReportsTheReconciledRevision)
{
    Scene scene;
    const CommitFuture done = scene.commits->commit(exportRaising(), fence());
    ASSERT_EQ(codeOf(done), "<success>");
    EXPECT_EQ(done.result(), (SceneWorldEditCommitResult{kPlan + 1, kNewHash}));
    ASSERT_EQ(scene.repository->creates.size(), 1u);
    ASSERT_EQ(scene.repository->commits.size(), 1u);
    // Both steps carry the scene version and plan revision the edit was made on, each its own key.
    EXPECT_EQ(scene.repository->creates[0].context->sceneVersion(), kVersion);
    EXPECT_EQ(scene.repository->creates[0].context->expectedPlanRevision(), kPlan);
    EXPECT_EQ(scene.repository->creates[0].operations, exportRaising().toOperationsJson());
    EXPECT_NE(scene.repository->creates[0].context->idempotencyKey(),
              scene.repository->commits[0].context->idempotencyKey());
    EXPECT_EQ(scene.refreshes, (std::vector<std::int64_t>{kVersion + 1}));
    EXPECT_EQ(scene.mutations->acknowledgedSceneVersion(), kVersion + 1);
    EXPECT_FALSE(scene.commits->hasPendingCommit());
}

// What the forced refresh shows after a commit that produced scene version V = 8 from plan
// revision E = 3 with content hash H: reconciled only at E with H (nothing changed) or at E + 1
// with another hash, at or beyond V, for this island. Otherwise the commit stays pending with its
// scene version, and the next commit of the same preview only reconciles again.
TEST(SceneWorldEditCommitCoordinatorTest, ReconcileTable)
{
    struct Row {
        const char *name;
        SceneBundlePtr refreshed;
        bool refreshAnswer;
        std::optional<std::int64_t> reconciledPlan; // none: SCENE_WORLD_REFRESH_REQUIRED
    };
    const std::vector<Row> rows = {
        {"P=E, same hash", bundleAt(8, kPlan, kOldHash), true, kPlan},
        {"P=E+1, new hash", bundleAt(8, kPlan + 1, kNewHash), true, kPlan + 1},
        {"P=E+1, new hash, beyond V", bundleAt(9, kPlan + 1, kNewHash), true, kPlan + 1},
        {"P=E+1, old hash", bundleAt(8, kPlan + 1, kOldHash), true, std::nullopt},
        {"P=E, new hash", bundleAt(8, kPlan, kNewHash), true, std::nullopt},
        {"P=E+2, new hash", bundleAt(8, kPlan + 2, kNewHash), true, std::nullopt},
        {"still at V-1", bundleAt(7, kPlan + 1, kNewHash), true, std::nullopt},
        {"no projection", bundleAt(8, std::nullopt, QString()), true, std::nullopt},
        {"another island", bundleAt(8, kPlan + 1, kNewHash, QStringLiteral("isl_other")), true, std::nullopt},
        {"refresh failed", bundleAt(8, kPlan + 1, kNewHash), false, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        scene.refreshed = row.refreshed;
        scene.refreshAnswer = row.refreshAnswer;
        const CommitFuture first = scene.commits->commit(exportRaising(), fence());
        if (row.reconciledPlan) {
            ASSERT_EQ(codeOf(first), "<success>");
            EXPECT_EQ(first.result().planRevision, *row.reconciledPlan);
            EXPECT_EQ(first.result().contentHash, row.refreshed->sceneWorld->contentHash());
            EXPECT_FALSE(scene.commits->hasPendingCommit());
            continue;
        }
        EXPECT_EQ(codeOf(first), "SCENE_WORLD_REFRESH_REQUIRED");
        EXPECT_TRUE(scene.commits->hasPendingCommit());
        // Once the scene shows the committed world, the same preview reconciles without a request.
        scene.refreshed = bundleAt(8, kPlan + 1, kNewHash);
        scene.refreshAnswer = true;
        const CommitFuture again = scene.commits->commit(exportRaising(), fence());
        EXPECT_EQ(codeOf(again), "<success>");
        EXPECT_EQ(scene.repository->creates.size(), 1u);
        EXPECT_EQ(scene.repository->commits.size(), 1u);
        EXPECT_EQ(scene.refreshes, (std::vector<std::int64_t>{8, 8}));
    }
}

// A create whose answer is lost (a time-out) is sent again with its first key; after a created
// patch, a lost commit answer sends only the commit again, also with its first key.
TEST(SceneWorldEditCommitCoordinatorTest, LostAnswersResumeFromThePendingCommitWithTheirFirstKeys)
{
    Scene scene;
    scene.repository->createFailures.push_back(failure(ApiFailureKind::server, "REQUEST_TIMEOUT", 408));
    EXPECT_EQ(codeOf(scene.commits->commit(exportRaising(), fence())), "REQUEST_TIMEOUT");
    EXPECT_TRUE(scene.commits->hasPendingCommit());

    scene.repository->commitFailures.push_back(failure(ApiFailureKind::offline, "NETWORK_OFFLINE"));
    EXPECT_EQ(codeOf(scene.commits->commit(exportRaising(), fence())), "NETWORK_OFFLINE");
    ASSERT_EQ(scene.repository->creates.size(), 2u);
    EXPECT_EQ(scene.repository->creates[1].context->idempotencyKey(), scene.repository->creates[0].context->idempotencyKey());

    EXPECT_EQ(codeOf(scene.commits->commit(exportRaising(), fence())), "<success>");
    EXPECT_EQ(scene.repository->creates.size(), 2u); // the created patch is not created again
    ASSERT_EQ(scene.repository->commits.size(), 2u);
    EXPECT_EQ(scene.repository->commits[1].context->idempotencyKey(), scene.repository->commits[0].context->idempotencyKey());
    EXPECT_EQ(scene.repository->commits[1].context->sceneVersion(), kVersion);
}

TEST(SceneWorldEditCommitCoordinatorTest, SameExportWhileRunningJoinsAnotherFailsFast)
{
    Scene scene;
    scene.repository->holdCreate = true;
    const CommitFuture first = scene.commits->commit(exportRaising(), fence());
    const CommitFuture joined = scene.commits->commit(exportRaising(), fence());
    const CommitFuture other = scene.commits->commit(exportRaising(2), fence());
    EXPECT_TRUE(joined.sameAs(first));
    EXPECT_EQ(codeOf(other), "SCENE_MUTATION_IN_PROGRESS");
    scene.repository->release.resolve();
    EXPECT_EQ(codeOf(first), "<success>");
    EXPECT_EQ(codeOf(joined), "<success>");
    EXPECT_EQ(scene.repository->creates.size(), 1u);
    EXPECT_EQ(scene.repository->commits.size(), 1u);
}

// The renderer refuses the acknowledgement of a commit the service made: committed but not yet in
// step, not a failed edit. Nothing is sent again; the next commit of the preview reconciles and
// acknowledges again.
TEST(SceneWorldEditCommitCoordinatorTest, RefusedAcknowledgementIsCommittedButNotSynchronised)
{
    Scene scene;
    std::vector<SceneWorldEditCommitResult> acknowledged;
    bool accept = false;
    auto acknowledge = [&](SceneWorldEditCommitResult result) -> QCoro::Task<bool> {
        acknowledged.push_back(result);
        co_return accept;
    };
    EXPECT_EQ(codeOf(scene.commits->commit(exportRaising(), fence(), acknowledge)), "SCENE_WORLD_REFRESH_REQUIRED");
    EXPECT_TRUE(scene.commits->hasPendingCommit());
    accept = true;
    const CommitFuture again = scene.commits->commit(exportRaising(), fence(), acknowledge);
    ASSERT_EQ(codeOf(again), "<success>");
    EXPECT_EQ(again.result(), (SceneWorldEditCommitResult{kPlan + 1, kNewHash}));
    EXPECT_EQ(acknowledged.size(), 2u);
    EXPECT_EQ(scene.repository->creates.size(), 1u);
    EXPECT_EQ(scene.repository->commits.size(), 1u);
    EXPECT_FALSE(scene.commits->hasPendingCommit());
}

TEST(SceneWorldEditCommitCoordinatorTest, LeavingEditingBetweenTheStepsSendsNothingMore)
{
    Scene scene;
    scene.repository->holdCreate = true;
    const CommitFuture done = scene.commits->commit(exportRaising(), fence());
    scene.fenceCurrent = false;
    scene.repository->release.resolve();
    EXPECT_EQ(codeOf(done), "SCENE_WORLD_EDIT_STALE");
    EXPECT_TRUE(scene.repository->commits.empty());
    EXPECT_FALSE(scene.commits->hasPendingCommit());
    EXPECT_TRUE(scene.repository->creates[0].context->isCancelled());
}

TEST(SceneWorldEditCommitCoordinatorTest, AnotherPreviewCancelsTheRetainedStepsOfTheFirst)
{
    Scene scene;
    scene.repository->createFailures.push_back(failure(ApiFailureKind::server, "REQUEST_TIMEOUT", 408));
    (void)scene.commits->commit(exportRaising(1), fence());
    const auto firstCreate = scene.repository->creates[0].context;
    EXPECT_FALSE(firstCreate->isCancelled()); // kept for a replay

    EXPECT_EQ(codeOf(scene.commits->commit(exportRaising(2), fence())), "<success>");
    EXPECT_TRUE(firstCreate->isCancelled());
    ASSERT_EQ(scene.repository->creates.size(), 2u);
    EXPECT_NE(scene.repository->creates[1].context->idempotencyKey(), firstCreate->idempotencyKey());
}

TEST(SceneWorldEditCommitCoordinatorTest, FinalFailuresAndInvalidAnswersStartOver)
{
    Scene scene;
    // A refusal of the service (422) ends the pending commit: the next commit begins anew.
    scene.repository->createFailures.push_back(failure(ApiFailureKind::validation, "SCENE_PATCH_INVALID", 422));
    EXPECT_EQ(codeOf(scene.commits->commit(exportRaising(), fence())), "SCENE_PATCH_INVALID");
    EXPECT_FALSE(scene.commits->hasPendingCommit());

    // A created patch of another island is not believed.
    scene.repository->answeredIsland = QStringLiteral("isl_other");
    EXPECT_EQ(codeOf(scene.commits->commit(exportRaising(), fence())), "INVALID_SCENE_WORLD_MUTATION_RESPONSE");
    EXPECT_FALSE(scene.commits->hasPendingCommit());
    ASSERT_EQ(scene.repository->creates.size(), 2u);
    EXPECT_NE(scene.repository->creates[1].context->idempotencyKey(), scene.repository->creates[0].context->idempotencyKey());

    // Nothing committable, or a fence of another island: refused before anything is sent.
    EXPECT_EQ(codeOf(scene.commits->commit(exportRaising(1, false), fence())), "SCENE_WORLD_PREVIEW_INVALID");
    SceneWorldEditExportFence elsewhere = fence();
    elsewhere.islandId = QStringLiteral("isl_other");
    EXPECT_EQ(codeOf(scene.commits->commit(exportRaising(), elsewhere)), "SCENE_WORLD_PREVIEW_INVALID");
    EXPECT_EQ(scene.repository->creates.size(), 2u);
}

} // namespace
