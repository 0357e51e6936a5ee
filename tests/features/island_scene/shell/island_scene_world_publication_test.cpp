// The shell publishes newer island versions into its mounted scene world one at a time, keeps the
// last accepted version as its scene model, replaces it in place for metadata-only changes, and
// fails the scene world when the page does not confirm its cleanup after two reconciles. The page
// is a C++ stand-in behind a real page session, in virtual time.

#include "../game/scene_game_fixture.h"
#include "../scene_world/scene_world_fixture.h"
#include "features/scene_world/scene_world_fake_page.h"
#include "scene_world_page_shell_host.h"

#include "features/island_scene_model/domain/scene_world/canonical_json.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/island_scene_world_mount.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Disposition = SceneWorldPublicationDisposition;

// The sample island at a scene version, with the plain projection at a plan revision.
IslandSceneViewModelPtr islandAt(std::int64_t sceneVersion, std::int64_t planRevision, const QString &buildingName = {})
{
    Json projection = sceneWorldFixture("projection_plain");
    projection["planRevision"] = planRevision;
    projection["contentHash"] = canonical_json::projectionHash(projection);
    IslandSceneViewModel model = sampleIsland();
    model.sceneVersion = sceneVersion;
    model.sceneWorld = decodeSceneWorldProjection(vantrel::test::asReceived(projection));
    if (!buildingName.isEmpty() && !model.buildings.isEmpty()) {
        model.buildings[0].name = buildingName;
    }
    return share(std::move(model));
}

class SceneWorldPublicationShell : public testing::Test {
protected:
    void SetUp() override
    {
        IslandSceneShellSession::Dependencies deps;
        deps.scheduler = &clock;
        deps.host = &host;
        deps.sceneWorldPlatform = SceneWorldTargetPlatform::windows;
        shell = IslandSceneShellSession::create(configWith(islandAt(4, 3)), std::move(deps));
        shell->setRouteVisible(true);
        clock.runMicrotasks();
        ASSERT_TRUE(shell->isSceneWorldMounted());
        ASSERT_TRUE(host.session);
        host.bringUp();
        clock.runMicrotasks();
        host.page->reply(*host.page->last("load"),
                         vantrel::test::parseJsonText(R"({"renderCount":2,"assetReadiness":"ready","contextState":"ready"})"));
        clock.runMicrotasks();
        host.page->reply(*host.page->last("authoringCapabilities"), Json::object());
        clock.runMicrotasks();
        ASSERT_TRUE(shell->isSceneWorldReady());
        ASSERT_FALSE(shell->sceneWorldPublicationInputSuspended());
    }
    void TearDown() override
    {
        if (!shell) {
            return;
        }
        shell->dispose();
        clock.advance(3000ms);
        // Then the page goes, as the host destroys the view.
        if (host.page)
            host.page->close();
        clock.advance(60s);
    }

    IslandSceneShellConfig configWith(IslandSceneViewModelPtr model)
    {
        IslandSceneShellConfig config;
        config.viewModel = std::move(model);
        config.currentUserId = QStringLiteral("u-1");
        return config;
    }
    void offer(IslandSceneViewModelPtr model)
    {
        shell->update(configWith(std::move(model)));
        clock.runMicrotasks();
    }
    // Answers the last command of the operation with a publication answer.
    void answer(const std::string &operation, const char *fields)
    {
        const Json &command = *host.page->last(operation);
        Json value = vantrel::test::parseJsonText(std::string("{") + fields + "}");
        value["publicationId"] = command["payload"]["publicationId"];
        value["target"] = command["payload"]["target"];
        host.page->reply(command, value);
        clock.runMicrotasks();
    }

    async::VirtualScheduler clock;
    SceneWorldPageShellHost host{clock};
    std::shared_ptr<IslandSceneShellSession> shell;
};

// The session keeps the callback that hears its publication's outcome; that callback must not keep
// the session, or a session that ever took a publication would never go.
TEST_F(SceneWorldPublicationShell, ASessionThatTookAPublicationGoesWithItsShell)
{
    offer(islandAt(5, 4));
    answer("publication", R"("disposition":"committed","resourcesReleased":true,"previousResourcesReleased":true)");
    host.drawFrame();
    ASSERT_FALSE(shell->sceneWorldPublicationInputSuspended());
    const std::weak_ptr<SceneWorldNativeSession> published = host.session;
    TearDown();
    shell.reset();
    host.session.reset();
    host.page.reset();
    clock.advance(3000ms);
    EXPECT_TRUE(published.expired());
}

TEST_F(SceneWorldPublicationShell, ANewerVersionIsPublishedOnceAndMetadataOnlyChangesReplaceItInPlace)
{
    const auto five = islandAt(5, 4);
    offer(five);
    offer(five);
    ASSERT_EQ(host.page->count("publication"), 1) << "the same view model publishes once";
    EXPECT_TRUE(shell->sceneWorldPublicationInputSuspended());
    EXPECT_EQ(shell->sceneModel()->sceneVersion, 4) << "the attempt does not replace the accepted version";
    const Json &target = (*host.page->last("publication"))["payload"]["target"];
    EXPECT_EQ(target["sceneVersion"], 5);
    EXPECT_EQ(target["planRevision"], 4);
    EXPECT_EQ(target["surfaceGeneration"], host.generation);

    answer("publication", R"("disposition":"committed","resourcesReleased":true,"previousResourcesReleased":true)");
    EXPECT_EQ(shell->sceneModel()->sceneVersion, 5);
    EXPECT_EQ(host.session->identity().sceneVersion, 5);
    EXPECT_TRUE(shell->sceneWorldPublicationInputSuspended()) << "until the committed version is drawn";
    host.drawFrame();
    EXPECT_FALSE(shell->sceneWorldPublicationInputSuspended());
    EXPECT_EQ(shell->liveSceneWorld(), host.session) << "published in place";

    // The same version again with other metadata only (a fresh copy): replaced without publishing.
    IslandSceneViewModel fresher = *islandAt(5, 4);
    if (!fresher.voiceRooms.isEmpty()) {
        fresher.voiceRooms[0].name = QStringLiteral("改名的语音房");
    }
    const auto metadata = share(std::move(fresher));
    offer(metadata);
    EXPECT_EQ(host.page->count("publication"), 1);
    if (!metadata->voiceRooms.isEmpty()) {
        EXPECT_EQ(shell->sceneModel()->voiceRooms[0].name, metadata->voiceRooms[0].name) << "the fresher copy is accepted";
    }
    EXPECT_FALSE(shell->sceneWorldPublicationInputSuspended());
    EXPECT_FALSE(shell->sceneWorldPublicationNotice());

    // The same version with other geometry is refused and the page keeps version 5.
    offer(islandAt(5, 4, QStringLiteral("另一座房子")));
    EXPECT_EQ(host.page->count("publication"), 1);
    EXPECT_EQ(shell->sceneWorldPublicationNotice(), QStringLiteral("发布版本不一致，已保留上一完整版本"));
}

// What was begun against the accepted version goes when a newer one is offered (construction
// input, taps, the selection context, the moves and the chosen asset), the selection context and
// the moves once more when it commits; a metadata-only change keeps it all; a version of another
// island drops construction input and taps and asks the page to cancel its input.
TEST_F(SceneWorldPublicationShell, AnotherVersionClearsTheInputBegunAgainstTheAcceptedOne)
{
    using Reset = IslandSceneShellHost::SceneWorldInputReset;
    host.resets.clear();
    offer(islandAt(5, 4));
    ASSERT_EQ(host.resets.size(), 1u);
    EXPECT_EQ(host.resets[0], (Reset{.construction = true, .taps = true, .interaction = true, .placement = true}));
    answer("publication", R"("disposition":"committed","resourcesReleased":true,"previousResourcesReleased":true)");
    ASSERT_EQ(host.resets.size(), 2u);
    EXPECT_EQ(host.resets[1], (Reset{.interaction = true}));
    host.drawFrame();

    IslandSceneViewModel fresher = *islandAt(5, 4);
    offer(share(std::move(fresher)));
    EXPECT_EQ(host.resets.size(), 2u) << "the same version in a fresh copy clears nothing";

    const int cancels = host.page->count("cancelInput");
    IslandSceneViewModel elsewhere = *islandAt(6, 5);
    elsewhere.islandId = QStringLiteral("isl_elsewhere");
    shell->update(configWith(share(std::move(elsewhere))));
    ASSERT_EQ(host.resets.size(), 3u);
    EXPECT_EQ(host.resets[2], (Reset{.construction = true, .taps = true}));
    EXPECT_EQ(host.page->count("cancelInput"), cancels + 1) << "the page drops its own input";
    EXPECT_EQ(host.page->count("publication"), 1) << "nothing of another island is published";
}

TEST_F(SceneWorldPublicationShell, ANewerVersionDuringAnAttemptCancelsItAndIsPublishedNext)
{
    offer(islandAt(5, 4));
    ASSERT_EQ(host.page->count("publication"), 1);
    offer(islandAt(7, 6));
    ASSERT_EQ(host.page->count("cancelPublication"), 1) << "the attempt at 5 is asked to back out";
    offer(islandAt(6, 5));
    answer("cancelPublication", R"("disposition":"canceled","resourcesReleased":true)");
    // The reply to the publication itself may come after; the first final answer stands.
    answer("publication", R"("disposition":"committed","resourcesReleased":true,"previousResourcesReleased":true)");
    ASSERT_EQ(host.page->count("publication"), 2) << "then the pending 7, not 6";
    EXPECT_EQ((*host.page->last("publication"))["payload"]["target"]["sceneVersion"], 7);
    EXPECT_EQ(shell->sceneModel()->sceneVersion, 4);
    answer("publication", R"("disposition":"committed","resourcesReleased":true,"previousResourcesReleased":true)");
    EXPECT_EQ(shell->sceneModel()->sceneVersion, 7);
    EXPECT_EQ(host.session->identity().sceneVersion, 7);
}

TEST_F(SceneWorldPublicationShell, AnUnconfirmedCleanupIsReconciledTwiceThenTheSceneWorldFails)
{
    offer(islandAt(5, 4));
    answer("publication", R"("disposition":"committed","resourcesReleased":true)");
    EXPECT_EQ(shell->sceneModel()->sceneVersion, 5) << "committed, though its cleanup is open";
    EXPECT_TRUE(shell->sceneWorldPublicationInputSuspended());
    EXPECT_EQ(shell->sceneWorldPublicationNotice(), QStringLiteral("岛屿版本已确认，场景资源尚未恢复"));
    for (int retry = 1; retry <= 2; ++retry) {
        clock.advance(249ms);
        EXPECT_EQ(host.page->count("reconcilePublication"), retry - 1);
        clock.advance(1ms);
        ASSERT_EQ(host.page->count("reconcilePublication"), retry) << "250 ms after a pending answer";
        EXPECT_FALSE(shell->sceneWorldFailureCode());
        answer("reconcilePublication", R"("disposition":"committed","resourcesReleased":true)");
    }
    EXPECT_EQ(shell->sceneWorldFailureCode(), QStringLiteral("SCENE_NATIVE_CLEANUP_UNCONFIRMED"));
    clock.advance(1000ms);
    EXPECT_EQ(host.page->count("reconcilePublication"), 2) << "no more retries";
}

TEST_F(SceneWorldPublicationShell, AFailedCleanupFailsTheSceneWorldAfterTheNextFrame)
{
    offer(islandAt(5, 4));
    answer("publication", R"("disposition":"committed","resourcesReleased":true,"previousResourcesReleased":false)");
    EXPECT_FALSE(shell->sceneWorldFailureCode());
    host.drawFrame();
    EXPECT_EQ(shell->sceneWorldFailureCode(), QStringLiteral("SCENE_NATIVE_RESOURCES_UNRELEASED"));
    EXPECT_EQ(host.unavailable, QStringLiteral("SCENE_NATIVE_RESOURCES_UNRELEASED"));
}

TEST_F(SceneWorldPublicationShell, AnUndeterminedOutcomeKeepsInputSuspendedUntilARetrySettlesIt)
{
    offer(islandAt(5, 4));
    answer("publication", R"("resourcesReleased":false)");
    EXPECT_TRUE(shell->sceneWorldPublicationInputSuspended());
    EXPECT_EQ(shell->sceneWorldPublicationNotice(), QStringLiteral("无法确认岛屿版本，请重试"));
    EXPECT_EQ(shell->sceneModel()->sceneVersion, 4);
    // The retry asks the page; it backed out, so the same version is offered and published again.
    const auto retrying = async::SharedFuture<void>::fromTask(shell->retrySceneWorldPublication());
    answer("reconcilePublication", R"("disposition":"canceled","resourcesReleased":true)");
    ASSERT_TRUE(retrying.isReady());
    ASSERT_EQ(host.page->count("publication"), 2);
    answer("publication", R"("disposition":"committed","resourcesReleased":true,"previousResourcesReleased":true)");
    host.drawFrame();
    EXPECT_FALSE(shell->sceneWorldPublicationInputSuspended());
    EXPECT_EQ(shell->sceneModel()->sceneVersion, 5);
    EXPECT_EQ(host.session->identity().sceneVersion, 5);
}

} // namespace
