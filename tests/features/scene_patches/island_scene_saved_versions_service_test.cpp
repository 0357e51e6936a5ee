// The island's saved scene versions against the local service: an owner saves a committed version
// and a builder asks for one, the owner decides the request, restores a saved version as a scene
// write and removes one; a stale restore conflicts, a broken list fails with the decoder's own
// message, and a builder cannot manage.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_members/fixed_token_storage.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "features/island_scene/scene_patches/data/api_island_scene_saved_versions_repository.h"
#include "features/island_scene/scene_patches/data/api_scene_patches_repository.h"
#include "features/island_scene/scene_patches/data/scene_patches_remote_data_source.h"
#include "shared/errors/format_error.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vantrel::test::awaitResult;
using vantrel::test::LocalService;

// Runs the saved-version repository against a local service as two users who share one client and
// differ in their token. A scene patch is committed first, because saving needs a scene version
// the service has recorded. Results are checked on both sides: what the repository returns or
// throws, and the method, path, body and headers in the service's log. The main test is one long
// sequence in which each step uses what the earlier ones left behind.
const QString kTinglanIsland = QStringLiteral("isl_tinglan_0001"); // scene version 7
const QString kWorldPath = QStringLiteral("/islands/isl_tinglan_0001/scene-world");

class IslandSceneSavedVersionsServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        // Owner and builder differ only in the token, so a difference in outcome comes from the
        // service's view of the user.
        owner = std::make_shared<ApiIslandSceneSavedVersionsRepository>(
            api, std::make_shared<FixedTokenStorage>(QString::fromLatin1(LocalService::sampleToken)));
        builder = std::make_shared<ApiIslandSceneSavedVersionsRepository>(
            api, std::make_shared<FixedTokenStorage>(QStringLiteral("vantrel-third-token")));
    }

    // A committed style patch: the scene version it recorded (scene version 7 to 8).
    QString committedVersion()
    {
        ApiScenePatchesRepository patches(std::make_shared<HttpScenePatchesRemoteDataSource>(api),
                                          std::make_shared<FixedTokenStorage>(QString::fromLatin1(LocalService::sampleToken)));
        // The three steps carry different keys, so none is taken for a repeat of another. They all
        // expect version 7, because the scene moves to 8 only with the commit.
        const auto context = [](const char *key) {
            return std::make_shared<SceneMutationContext>(QString::fromLatin1(key), 7, std::nullopt,
                                                          QDateTime::currentDateTimeUtc());
        };
        const ScenePatch created = awaitResult(patches.createPatchV2(rainyHarbourScenePatchDraft(), kTinglanIsland, context("c1")));
        (void)awaitResult(patches.approvePatchV2(created.id, context("c2")));
        return awaitResult(patches.commitPatchV2(created.id, context("c3"))).version.id;
    }

    // The plan revision of the island's scene world as its bundle shows it (a style patch leaves it).
    std::int64_t planRevision()
    {
        // Asks the service directly and not through the repository under test, so the token has to
        // be added to the headers by hand.
        const json bundle = service().send("GET", QStringLiteral("/islands/isl_tinglan_0001/scene-bundle"), {},
                                           {{"Authorization", QByteArray("Bearer ") + LocalService::sampleToken}})
                                .json()["data"];
        return bundle["sceneWorld"]["planRevision"].get<std::int64_t>();
    }

    // Gives null when nothing matched. Indexing that temporary with a key yields null again, so a
    // missing request fails the comparison and does not end the test with an exception.
    json last(const QString &method, const QString &path)
    {
        const json log = service().requests(method, path);
        return log.empty() ? json() : log.back();
    }

    // Awaits a task that should fail and returns the failure for inspection. If the task succeeds,
    // the test is marked failed and a placeholder of kind unknown comes back, so the caller's
    // comparison still has a value. Exceptions other than ApiFailure pass through.
    template <typename T>
    ApiFailure failureOf(QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>)
                awaitResult(std::move(task));
            else
                (void)awaitResult(std::move(task));
        } catch (const ApiFailure &failure) {
            return failure;
        }
        ADD_FAILURE() << "no failure";
        return ApiFailure(ApiFailureKind::unknown, QStringLiteral("NONE"), QString());
    }

    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<IslandSceneSavedVersionsRepository> owner;
    std::shared_ptr<IslandSceneSavedVersionsRepository> builder;
};

TEST_F(IslandSceneSavedVersionsServiceTest, SavesDecidesRestoresAndRemoves)
{
    const QString version = committedVersion();
    // The two flags decide the route. With the first set the version is saved directly; with only
    // the second set a request is sent; with neither the result is false. Saving adds a fixed
    // title, while the request carries the version id alone.
    ASSERT_TRUE(awaitResult(keepAppliedSceneVersion(owner, true, true, kTinglanIsland, version)));
    EXPECT_EQ(last(QStringLiteral("POST"), kWorldPath + QStringLiteral("/saved-versions"))["body"],
              json({{"sceneVersionId", version.toStdString()}, {"title", "AI 岛屿版本"}}));
    // A builder may only ask.
    ASSERT_TRUE(awaitResult(keepAppliedSceneVersion(builder, false, true, kTinglanIsland, version)));
    EXPECT_EQ(last(QStringLiteral("POST"), kWorldPath + QStringLiteral("/saved-version-requests"))["body"],
              json({{"sceneVersionId", version.toStdString()}}));
    EXPECT_FALSE(awaitResult(keepAppliedSceneVersion(builder, false, false, kTinglanIsland, version)));

    QList<IslandSceneSavedVersion> saved = awaitResult(owner->savedVersions(kTinglanIsland));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().title, QStringLiteral("AI 岛屿版本"));
    const QList<IslandSceneSavedVersionRequest> requests = awaitResult(owner->savedVersionRequests(kTinglanIsland));
    // Still one request, so the call with both flags off has added none.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().status, IslandSceneSavedVersionRequestStatus::pending);
    // The refused attempt must leave the request open, because the owner decides the same id in
    // the next step.
    EXPECT_EQ(failureOf(builder->decideSavedVersionRequest(true, kTinglanIsland, requests.first().id)).kind(),
              ApiFailureKind::forbidden);
    // false selects the reject path, which the log confirms below; the builder's attempt used
    // true.
    const IslandSceneSavedVersionRequest rejected = awaitResult(owner->decideSavedVersionRequest(false, kTinglanIsland, requests.first().id));
    EXPECT_EQ(rejected.status, IslandSceneSavedVersionRequestStatus::rejected);
    EXPECT_FALSE(last(QStringLiteral("POST"), kWorldPath + QStringLiteral("/saved-version-requests/") + requests.first().id
                                                  + QStringLiteral("/reject"))
                     .is_null());

    // The restore is a scene write under its key, fenced by the plan revision and version shown.
    const QString restorePath = kWorldPath + QStringLiteral("/saved-versions/") + saved.first().id + QStringLiteral("/restore");
    // Read before the restore and then kept, so that the repeated call sends the same values as
    // the first.
    const std::int64_t plan = planRevision();
    // 8 is the scene version left by the commit in committedVersion, which started from 7.
    awaitResult(owner->restoreSavedVersion(plan, 8, QStringLiteral("k-restore"), kTinglanIsland, saved.first().id));
    const json restore = last(QStringLiteral("POST"), restorePath);
    // The body holds only the two expected numbers; the key travels in the idempotency-key header.
    EXPECT_EQ(restore["body"], json({{"expectedPlanRevision", plan}, {"expectedSceneVersion", 8}}));
    EXPECT_EQ(restore["headers"]["idempotency-key"], "k-restore");
    // The same key again is the same write, answered from the first; a new key on the old version conflicts.
    awaitResult(owner->restoreSavedVersion(plan, 8, QStringLiteral("k-restore"), kTinglanIsland, saved.first().id));
    // The values are those that worked a moment ago, and only the key is new. The first restore
    // has moved the scene past version 8, so the expectation is out of date.
    EXPECT_EQ(failureOf(owner->restoreSavedVersion(plan, 8, QStringLiteral("k-other"), kTinglanIsland, saved.first().id))
                  .sceneMutationType(),
              SceneMutationFailureType::sceneVersionConflict);

    // Removal comes last, since the restores above need the saved version to exist.
    awaitResult(owner->removeSavedVersion(kTinglanIsland, saved.first().id));
    EXPECT_TRUE(awaitResult(owner->savedVersions(kTinglanIsland)).isEmpty());
}

TEST_F(IslandSceneSavedVersionsServiceTest, ABrokenListFailsWithTheDecodersMessage)
{
    // Each of the six entries is valid by itself, so the refusal can come only from the length of
    // the list.
    json six = json::array();
    for (int i = 0; i < 6; ++i)
        six.push_back({{"id", "ssv_" + std::to_string(i)}, {"sceneVersionId", "sv_1"}, {"title", "t"},
                       {"createdAt", "2026-03-07T08:00:00Z"}});
    service().script(QStringLiteral("GET"), kWorldPath + QStringLiteral("/saved-versions"), 200, json{{"data", six}});
    // Expects the decoder's FormatError to reach the caller as it is. An ApiFailure would not be
    // caught here and would fail the test.
    try {
        (void)awaitResult(owner->savedVersions(kTinglanIsland));
        // Reached only if the six versions were accepted; without it the test would pass when
        // nothing is thrown.
        ADD_FAILURE() << "accepted six versions";
    } catch (const FormatError &error) {
        EXPECT_STREQ(error.what(), "Invalid saved scene versions.");
    }
}

} // namespace
