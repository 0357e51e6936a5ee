// The scene data path against the local service: conditional bundle reads, the required scene
// version, bad bundle data, and scene writes whose outcome was uncertain.

#include "features/island_scene/controllers/island_scene_controller.h"
#include "features/island_scene/domain/island_scene_repository.h"
#include "features/island_scene/domain/scene_mutation/scene_mutation_retry_state.h"
#include "scene_service_client.h"

#include <gtest/gtest.h>

namespace {

using namespace scene_test;
using vantrel::test::awaitResult;

const QString kBundlePath = QStringLiteral("/islands/") + kIsland + QStringLiteral("/scene-bundle");

class IslandSceneServiceTest : public vantrel::test::LocalServiceTest {};

std::string ifNoneMatchOf(const nlohmann::json &request)
{
    const auto &headers = request["headers"];
    return headers.contains("if-none-match") ? headers["if-none-match"].get<std::string>() : std::string();
}

TEST_F(IslandSceneServiceTest, UnchangedBundleIsA304ThatGivesTheSameBundleAndAWriteMovesIt)
{
    SceneServiceClient client(service());
    auto repository = client.repository();
    // The last read's If-None-Match after one direct fetch.
    auto fetch = [&](IslandSceneFetchResult &into) {
        into = awaitResult(repository->fetchRevalidatedSceneBundle(kIsland));
        const nlohmann::json reads = service().requests("GET", kBundlePath);
        EXPECT_EQ(reads.back()["query"]["schemaVersion"], "2");
        return ifNoneMatchOf(reads.back());
    };
    IslandSceneFetchResult first, second, third;
    EXPECT_EQ(fetch(first), "");
    const std::string tag = fetch(second);
    EXPECT_FALSE(tag.empty());
    EXPECT_EQ(first.bundle->island.sceneVersion, 7);
    EXPECT_EQ(second.bundle.get(), first.bundle.get()); // the very domain object, not decoded again
    EXPECT_NE(second.receipt, first.receipt);

    auto controller = client.controller();
    ASSERT_TRUE(awaitRefresh(*controller->latestRefresh()));
    EXPECT_EQ(controller->state().bundle.get(), first.bundle.get()); // the controller's read was a 304 too
    auto coordinator = client.coordinator();
    SceneMutationCoordinator::LegacyOperation<Json> legacy = []() -> QCoro::Task<Json> { co_return Json(); };
    (void)awaitResult(coordinator->execute<Json>(QStringLiteral("place"), legacy, client.placeDecoration()));
    EXPECT_EQ(fetch(third), tag); // revalidated against the old tag, answered 200 with the new bundle
    EXPECT_EQ(third.bundle->island.sceneVersion, 8);
    EXPECT_NE(third.bundle.get(), first.bundle.get());
}

TEST_F(IslandSceneServiceTest, RequiredVersionForcesAFetchAndTheShownSceneNeverGoesBack)
{
    SceneServiceClient client(service());
    auto controller = client.controller();
    ASSERT_TRUE(awaitRefresh(*controller->latestRefresh()));
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 7);

    // The service is still at 7: the refresh fetches, keeps 7 on screen and says so.
    EXPECT_FALSE(awaitRefresh(controller->refresh({.minimumSceneVersion = 8})));
    EXPECT_EQ(controller->state().status, IslandSceneStatus::ready);
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 7);
    ASSERT_TRUE(controller->state().refreshFailure);
    EXPECT_EQ(controller->state().refreshFailure->code(), "SCENE_REFRESH_INCOMPLETE");
    EXPECT_FALSE(controller->coversRequiredSceneVersion());

    auto coordinator = client.coordinator();
    SceneMutationCoordinator::LegacyOperation<Json> legacy = []() -> QCoro::Task<Json> { co_return Json(); };
    (void)awaitResult(coordinator->execute<Json>(QStringLiteral("place"), legacy, client.placeDecoration()));
    EXPECT_EQ(coordinator->acknowledgedSceneVersion(), 8);
    EXPECT_TRUE(awaitRefresh(controller->refresh()));
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 8);
    EXPECT_TRUE(controller->coversRequiredSceneVersion());
}

TEST_F(IslandSceneServiceTest, BundleThatFailsToDecodeKeepsTheShownOneWithItsCode)
{
    SceneServiceClient client(service());
    auto controller = client.controller();
    ASSERT_TRUE(awaitRefresh(*controller->latestRefresh()));
    const SceneBundlePtr shown = controller->state().bundle;

    struct Case {
        const char *name;
        vantrel::test::ScriptedAnswer answer;
        const char *code;
    };
    vantrel::test::ScriptedAnswer listData{.path = kBundlePath, .body = nlohmann::json::parse(R"({"data": []})")};
    nlohmann::json real = nlohmann::json::parse(
        awaitResult(client.api()->getJson(kBundlePath + QStringLiteral("?schemaVersion=2"), client.supplier())).dump());
    vantrel::test::ScriptedAnswer otherVersion{.path = kBundlePath};
    real["sceneWorldState"] = {{"status", "UNAVAILABLE"}, {"sceneVersion", 99}, {"reason", "SCENE_MISSING_OR_INVALID"}};
    otherVersion.body = nlohmann::json{{"data", real}};
    real.erase("sceneWorldState");
    vantrel::test::ScriptedAnswer wrongType{.path = kBundlePath};
    real["island"]["sceneVersion"] = "8";
    wrongType.body = nlohmann::json{{"data", real}};

    const Case cases[] = {
        {"data is a list", listData, "INVALID_SCENE_BUNDLE_DATA"},
        {"publication state of another version", otherVersion, "INVALID_SCENE_BUNDLE_DATA"},
        {"scene version as text", wrongType, "SCENE_REFRESH_FAILED"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().script(c.answer);
        EXPECT_FALSE(awaitRefresh(controller->refresh({.force = true})));
        EXPECT_EQ(controller->state().status, IslandSceneStatus::ready);
        EXPECT_EQ(controller->state().bundle.get(), shown.get());
        ASSERT_TRUE(controller->state().refreshFailure);
        EXPECT_EQ(controller->state().refreshFailure->code(), c.code);
    }
}

TEST_F(IslandSceneServiceTest, UncertainWriteIsReplayedWithItsKeyAndAppliedOnce)
{
    const QString writePath = QStringLiteral("/islands/") + kIsland + QStringLiteral("/decorations");
    struct Case {
        const char *name;
        int status;
        const char *code;
    };
    // The service commits the write, then the answer says it did not arrive in time.
    const Case cases[] = {
        {"time-out after commit", 408, "REQUEST_TIMEOUT"},
        {"gateway time-out after commit", 504, "GATEWAY_TIMEOUT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        SceneServiceClient client(service());
        service().script({.method = QStringLiteral("POST"),
                          .path = writePath,
                          .status = c.status,
                          .body = nlohmann::json{{"code", c.code}, {"message", "timed out"}},
                          .passThrough = true});

        auto coordinator = client.coordinator();
        SceneMutationRetryState retry;
        SceneMutationCoordinator::LegacyOperation<Json> legacy = []() -> QCoro::Task<Json> { co_return Json(); };
        EXPECT_THROW((void)awaitResult(retry.execute<Json>(QStringLiteral("place"), coordinator, legacy, {},
                                                           client.placeDecoration())),
                     ApiFailure);
        EXPECT_TRUE(retry.holds(QStringLiteral("place")));
        EXPECT_TRUE(coordinator->hasRetainedContext(QStringLiteral("place")));
        EXPECT_EQ(coordinator->acknowledgedSceneVersion(), std::nullopt);

        const Json placed = awaitResult(
            retry.execute<Json>(QStringLiteral("place"), coordinator, legacy, {}, client.placeDecoration()));
        EXPECT_TRUE(placed.contains("decoration"));
        EXPECT_FALSE(retry.holds(QStringLiteral("place")));
        EXPECT_EQ(coordinator->acknowledgedSceneVersion(), 8);

        const nlohmann::json world = service().world();
        EXPECT_EQ(world["appliedSceneWrites"][kIsland.toStdString()], 1);
        const nlohmann::json writes = service().requests("POST", writePath);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0]["headers"]["idempotency-key"], writes[1]["headers"]["idempotency-key"]);
        EXPECT_EQ(writes[0]["body"]["expectedSceneVersion"], 7);
        EXPECT_EQ(writes[1]["body"]["expectedSceneVersion"], 7);
    }
}

} // namespace
