// Scene patches and versions against the local service: the request shapes of both write forms,
// the lifecycle of a style patch from create to restore, replays, conflicts and broken answers.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_members/fixed_token_storage.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "features/island_scene/scene_patches/data/api_scene_patches_repository.h"
#include "features/island_scene/scene_patches/data/scene_patches_remote_data_source.h"
#include "features/island_scene/scene_patches/domain/scene_patch_review.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vantrel::test::awaitResult;
using vantrel::test::LocalService;

const QString kTinglan = QStringLiteral("isl_tinglan_0001"); // scene pipeline 2, scene version 7
const QString kYunqiao = QStringLiteral("isl_yunqiao_0002"); // scene pipeline 1

// The fixture puts the real client, remote data source and repository in front of the local
// service, so a test calls the repository and then checks the logged request or the service's
// stored world. The scheduler is the real Qt one, which is why calls are waited for with
// awaitResult and not stepped by hand.
class ScenePatchesServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the client's settings are built from the port that
        // service() reports.
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        repository = std::make_shared<ApiScenePatchesRepository>(std::make_shared<HttpScenePatchesRemoteDataSource>(api),
                                                                 tokens);
    }

    // The key ends up in the idempotency-key header and the scene version in the body as
    // expectedSceneVersion. Each call makes a new context object, so two contexts with one key
    // stand for a retry of the same write. Of the tests here, only the restore passes a plan
    // revision.
    static SceneMutationContextPtr context(std::int64_t sceneVersion, const char *key,
                                           std::optional<std::int64_t> planRevision = std::nullopt)
    {
        return std::make_shared<SceneMutationContext>(QString::fromLatin1(key), sceneVersion, planRevision,
                                                      QDateTime::currentDateTimeUtc());
    }

    // Returns the newest logged request for the method and path, or a null value when there was
    // none.
    json lastRequest(const QString &method, const QString &path)
    {
        const json log = service().requests(method, path);
        return log.empty() ? json() : log.back();
    }

    // Turns an expected failure into a value that can be compared. Only ApiFailure is caught, so
    // an exception of another type leaves the helper and fails the test.
    template <typename T>
    ApiFailure failureOf(QCoro::Task<T> task)
    {
        try {
            (void)awaitResult(std::move(task));
        } catch (const ApiFailure &failure) {
            return failure;
        }
        // ADD_FAILURE marks the test as failed but does not leave the function, so a placeholder
        // failure is returned and the caller's comparison still has something to read.
        ADD_FAILURE() << "no failure";
        return ApiFailure(ApiFailureKind::unknown, QStringLiteral("NONE"), QString());
    }

    // Reads the service's own state and not the repository's answer, so it shows whether a write
    // really took effect. The result is a copy: call it again after each write. An unknown id
    // gives a null value.
    json islandRecord(const QString &islandId)
    {
        const json world = service().world();
        for (const json &island : world["islands"]) {
            if (island["id"] == islandId.toStdString())
                return island;
        }
        return json();
    }

    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<FixedTokenStorage> tokens =
        std::make_shared<FixedTokenStorage>(QString::fromLatin1(LocalService::sampleToken));
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<ScenePatchesRepository> repository;
};

TEST_F(ScenePatchesServiceTest, ListsAskForFiftyAndSendOnlyARealCursor)
{
    const QString patches = QStringLiteral("/islands/isl_tinglan_0001/scene-patches");
    (void)awaitResult(repository->fetchPatches(kTinglan, QString()));
    // Query values are compared as text, so the limit is "50" and not 50. The whole query is
    // compared, which proves that a null cursor adds no key.
    EXPECT_EQ(lastRequest(QStringLiteral("GET"), patches)["query"], json({{"limit", "50"}}));
    (void)awaitResult(repository->fetchVersions(kTinglan, QStringLiteral("c_0")));
    EXPECT_EQ(lastRequest(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/scene-versions"))["query"],
              json({{"limit", "50"}, {"cursor", "c_0"}}));

    service().script(QStringLiteral("GET"), patches, 200, json::parse(R"({"data":{"patches":[],"nextCursor":""}})"));
    EXPECT_FALSE(awaitResult(repository->fetchPatches(kTinglan)).nextCursor);
}

// The scene version runs through the whole test: create, validate and approve all expect 7 and
// leave it there, the commit moves it to 8, the rollback expects 8 and moves it on, and the
// restore expects 9. A step added in between that changes the scene shifts the numbers after it.
TEST_F(ScenePatchesServiceTest, AStylePatchGoesFromCreateToRestoreAsSceneMutations)
{
    const ScenePatch created = awaitResult(repository->createPatchV2(rainyHarbourScenePatchDraft(), kTinglan, context(7, "k-create")));
    const json createBody = lastRequest(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/scene-patches"))["body"];
    // The full body is compared, so an added field fails here too. The context's scene version
    // appears in it, while its key does not.
    EXPECT_EQ(createBody,
              json::parse(R"({"source":"LLM","title":"雨夜港口草案","prompt":"把小岛改成雨夜港口，保留手动家具和皮肤。",)"
              R"("summary":"调整天气、时间和低多边形港口灯光。","operations":[{"op":"set_weather","value":"light_rain"},)"
              R"({"op":"set_time_of_day","value":"night"},{"op":"set_fog","intensity":0.25},)"
              R"({"op":"add_ai_ambient_prop","assetKey":"ambient/harbor-lamp-glow","position":{"x":0.2,"y":0.7},"scale":1}],)"
              R"("expectedSceneVersion":7})"));
    EXPECT_EQ(created.normalizedStatus(), "PENDING_APPROVAL");
    EXPECT_TRUE(created.canApprove());
    EXPECT_TRUE(created.review().blockedReasons.isEmpty());

    const ScenePatchValidationResult validated = awaitResult(repository->validatePatchV2(created.id, context(7, "k-validate")));
    EXPECT_TRUE(validated.patch.validation.valid);
    const ScenePatch approved = awaitResult(repository->approvePatchV2(created.id, context(7, "k-approve")));
    EXPECT_TRUE(approved.canCommit());

    // The commit is applied but its answer is lost; the member's retry with the same key is
    // answered from the first and the scene moves once.
    const QString commitPath = QStringLiteral("/scene-patches/") + created.id + QStringLiteral("/commit");
    vantrel::test::ScriptedAnswer lost;
    lost.method = QStringLiteral("POST");
    lost.path = commitPath;
    lost.abort = true;
    // Passing the request through is what applies the commit before the connection is dropped.
    // Without it the second call would be a first commit and would prove nothing about replays.
    lost.passThrough = true;
    service().script(lost);
    (void)failureOf(repository->commitPatchV2(created.id, context(7, "k-commit")));
    // The context is kept in a variable because the repository records the resulting scene version
    // in it, which is read below.
    const auto retry = context(7, "k-commit");
    const ScenePatchCommitResult committed = awaitResult(repository->commitPatchV2(created.id, retry));
    EXPECT_EQ(committed.patch.normalizedStatus(), "COMMITTED");
    EXPECT_EQ(committed.version.patchId, created.id);
    EXPECT_EQ(retry->resultingSceneVersion(), 8);
    EXPECT_EQ(islandRecord(kTinglan)["sceneVersion"], 8);
    // Five writes were sent: create, validate, approve and the commit twice. The count of 4 shows
    // that the repeated commit was not applied again.
    EXPECT_EQ(service().world()["appliedSceneWrites"]["isl_tinglan_0001"], 4);
    EXPECT_EQ(lastRequest(QStringLiteral("POST"), commitPath)["headers"]["idempotency-key"], "k-commit");
    // This request goes straight to the service and not through the client, so the authorization
    // header is given by hand.
    const json bundle = service().send("GET", QStringLiteral("/islands/isl_tinglan_0001/scene-bundle"), {},
                                       {{"Authorization", QByteArray("Bearer ") + LocalService::sampleToken}})
                            .json()["data"];
    EXPECT_EQ(bundle["scenery"]["weather"], "light_rain");
    EXPECT_EQ(bundle["aiScenery"]["ambientProps"][0]["assetKey"], "ambient/harbor-lamp-glow");

    const ScenePatchCommitResult rolledBack = awaitResult(repository->rollbackPatchV2(created.id, context(8, "k-rollback")));
    EXPECT_EQ(rolledBack.patch.normalizedStatus(), "ROLLED_BACK");
    // The rollback removes the key altogether, since the island had no weather before the patch.
    EXPECT_FALSE(islandRecord(kTinglan)["scenery"].contains("weather"));

    const SceneVersionList versions = awaitResult(repository->fetchVersions(kTinglan));
    // The commit and the rollback each left a version. The list is newest first, so the commit's
    // version is at index 1, and the assertion keeps that index in range.
    ASSERT_EQ(versions.items.size(), 2);
    EXPECT_EQ(versions.items[1].id, committed.version.id);
    // The island's scene world is unchanged by the style: the restore is fenced by its plan.
    const std::int64_t plan = islandRecord(kTinglan)["planRevision"].get<std::int64_t>();
    const SceneVersionRestoreResult restored =
        awaitResult(repository->restoreVersionV2(kTinglan, context(9, "k-restore", plan), committed.version.id));
    EXPECT_EQ(restored.version.source, "RESTORE");
    // A restore is the one write here that sends both fences, the plan revision and the scene
    // version.
    EXPECT_EQ(lastRequest(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/scene-versions/")
                                                      + committed.version.id + QStringLiteral("/restore"))["body"],
              json({{"expectedPlanRevision", plan}, {"expectedSceneVersion", 9}}));
    EXPECT_EQ(islandRecord(kTinglan)["scenery"]["weather"], "light_rain");
    const ScenePatchList listed = awaitResult(repository->fetchPatches(kTinglan));
    ASSERT_FALSE(listed.items.isEmpty());
    EXPECT_EQ(listed.items.first().id, created.id);
    // Restoring the version brings the weather back but does not open the patch itself to another
    // rollback.
    EXPECT_TRUE(listed.items.first().canRollback() == false);
}

TEST_F(ScenePatchesServiceTest, RejectCarriesAKeyButNoExpectedVersion)
{
    const ScenePatch created = awaitResult(repository->createPatchV2(rainyHarbourScenePatchDraft(), kTinglan, context(7, "k-1")));
    const ScenePatch rejected = awaitResult(repository->rejectPatchV2(created.id, context(7, "k-reject")));
    EXPECT_EQ(rejected.normalizedStatus(), "REJECTED");
    const json request = lastRequest(QStringLiteral("POST"), QStringLiteral("/scene-patches/") + created.id + QStringLiteral("/reject"));
    // The context still holds scene version 7, but a reject leaves it out and sends an empty
    // object as its body.
    EXPECT_EQ(request["body"], json::object());
    EXPECT_EQ(request["headers"]["idempotency-key"], "k-reject");
}

TEST_F(ScenePatchesServiceTest, ConflictsAndVerdictsArriveAsTheirCodes)
{
    const ScenePatch created = awaitResult(repository->createPatchV2(rainyHarbourScenePatchDraft(), kTinglan, context(7, "k-1")));
    (void)awaitResult(repository->approvePatchV2(created.id, context(7, "k-2")));

    // The island is at 7 and the context expects 6. The key is a new one, so the answer cannot be
    // a replay of an earlier write.
    EXPECT_EQ(failureOf(repository->commitPatchV2(created.id, context(6, "k-stale"))).sceneMutationType(),
              SceneMutationFailureType::sceneVersionConflict);

    // The version now matches, so the refusal comes from the conflict switched on for this patch
    // and not from the version fence.
    service().control("POST", QStringLiteral("/__control/scene-patches/target-conflict"), json{{"patchId", created.id.toStdString()}});
    EXPECT_EQ(failureOf(repository->commitPatchV2(created.id, context(7, "k-3"))).code(), "SCENE_PATCH_TARGET_CONFLICT");
    // Neither of the two refused commits moved the scene.
    EXPECT_EQ(islandRecord(kTinglan)["sceneVersion"], 7);

    ScenePatchDraft unknown = rainyHarbourScenePatchDraft();
    // Replaces the whole operation list with one operation whose name the service does not know.
    // The create still succeeds: the verdict is carried in the patch, and only the commit fails
    // with a code.
    unknown.operations = {JsonObjectValue(json{{"op", "plant_forest"}, {"zoneId", "z"}})};
    const ScenePatch blocked = awaitResult(repository->createPatchV2(unknown, kTinglan, context(7, "k-4")));
    EXPECT_TRUE(blocked.isBlocked());
    EXPECT_FALSE(blocked.canApprove());
    EXPECT_EQ(failureOf(repository->commitPatchV2(blocked.id, context(7, "k-5"))).code(), "SCENE_PATCH_VALIDATION_BLOCKED");
}

TEST_F(ScenePatchesServiceTest, LegacyWritesOnAnIslandOfTheFirstPipeline)
{
    const ScenePatch created = awaitResult(repository->createPatch(rainyHarbourScenePatchDraft(), kYunqiao));
    // The older write form takes no mutation context, so it has no scene version to send.
    EXPECT_FALSE(lastRequest(QStringLiteral("POST"), QStringLiteral("/islands/isl_yunqiao_0002/scene-patches"))["body"]
                     .contains("expectedSceneVersion"));
    (void)awaitResult(repository->validatePatch(created.id));
    (void)awaitResult(repository->approvePatch(created.id));
    const ScenePatchCommitResult committed = awaitResult(repository->commitPatch(created.id));
    EXPECT_EQ(committed.version.versionNumber, 1);
    EXPECT_EQ(islandRecord(kYunqiao)["scenery"]["timeOfDay"], "night");
}

TEST_F(ScenePatchesServiceTest, BrokenDataIsAnInvalidResponseWithTheReadersMessage)
{
    // The answer has status 200 and parses as JSON. Only the fractional 2.5 breaks the reader's
    // rules, so the failure comes from decoding and not from the transport.
    service().script(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/scene-versions"), 200,
                     json::parse(R"({"data":{"versions":[{"id":"v","islandId":"i","versionNumber":2.5}]}})"));
    const ApiFailure failure = failureOf(repository->fetchVersions(kTinglan));
    EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
    EXPECT_EQ(failure.code(), "INVALID_SCENE_PATCH_DATA");
    // The message names the list index and the field, which lets a bad entry be found in a long
    // list.
    EXPECT_EQ(failure.message(), "versions[0].versionNumber must be an integral scene version from 0 to 2147483647.");
}

} // namespace
