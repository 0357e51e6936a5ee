// The islands data layer against the local service: the HTTP data sources and repositories over
// the real API client, reading and writing the sample world.

#include "base/async/qt_scheduler.h"
#include "base/async/shared_future.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_members/fixed_token_storage.h"
#include "features/islands/data/api_island_activities_repository.h"
#include "features/islands/data/api_island_visual_state_repository.h"
#include "features/islands/data/api_islands_repository.h"
#include "features/islands/data/http_island_visual_state_remote_data_source.h"
#include "features/islands/data/http_islands_remote_data_source.h"
#include "features/islands/data/island_activities_remote_data_source.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/islands/controllers/island_visual_state_controller.h"
#include "features/islands/controllers/my_islands_controller.h"
#include "features/islands/domain/island_create_intent.h"
#include "shared/json/json.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::LocalService;

const QString kTinglan = QStringLiteral("isl_tinglan_0001"); // the demo user owns it

// Waits for the task and returns its ApiFailure by value, so that a caller can check the code,
// kind and message of one call. Other exception types pass through and fail the test.
template <typename T>
ApiFailure failureOf(QCoro::Task<T> task)
{
    try {
        (void)awaitResult(std::move(task));
    } catch (const ApiFailure &failure) {
        return failure;
    }
    ADD_FAILURE() << "the call succeeded";
    // Only reached when the call succeeded. The test is already marked as failed; the code NONE
    // gives the caller a defined value, which does not match the codes the tests expect.
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("NONE"), QString());
}

// Puts the repository over the real API client and points that at the port of the local service.
// The token storage is shared with the repository, so a test changes the user by assigning a new
// token, with no need to rebuild anything.
class IslandsServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the next statement asks the service for its port.
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        repository = std::make_shared<ApiIslandsRepository>(std::make_shared<HttpIslandsRemoteDataSource>(api), tokens);
    }

    // The scheduler and the tokens are created with the fixture object, before SetUp runs, so
    // SetUp can hand them on. GoogleTest makes a new fixture for each test, so a changed token
    // does not reach the next one.
    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<FixedTokenStorage> tokens =
        std::make_shared<FixedTokenStorage>(QString::fromLatin1(LocalService::sampleToken));
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<ApiIslandsRepository> repository;
};

TEST_F(IslandsServiceTest, MyIslandsInNestedAndFlatForms)
{
    const auto nested = awaitResult(repository->fetchMyIslands());
    ASSERT_FALSE(nested.isEmpty());
    const auto owned = std::find_if(nested.begin(), nested.end(), [](const auto &s) { return s.island.id == kTinglan; });
    // Fatal, because the iterator is dereferenced next and the end iterator must not be.
    ASSERT_NE(owned, nested.end());
    EXPECT_EQ(owned->membership.role.toUpper(), "OWNER"); // wire roles are kept as received
    EXPECT_EQ(owned->membership.islandId, kTinglan);

    // The repository holds this same storage object, so the next read goes out with the new token.
    tokens->token = QStringLiteral("vantrel-third-token"); // this user's list comes flat
    const auto flat = awaitResult(repository->fetchMyIslands());
    ASSERT_FALSE(flat.isEmpty());
    // Checks that the flat form ties each membership to its own island as well, since a membership
    // without an island id could not be matched to anything.
    for (const auto &summary : flat)
        EXPECT_EQ(summary.membership.islandId, summary.island.id);
    EXPECT_TRUE(std::any_of(flat.begin(), flat.end(), [](const auto &s) { return s.membership.isDefault; }));
}

TEST_F(IslandsServiceTest, ArchipelagoPagesFollowBothCursorsAndMerge)
{
    // Only the node limit is given. The edge limit of 100 in the query below is the default, and
    // neither cursor is sent for the first page.
    ArchipelagoPage page = awaitResult(repository->fetchArchipelagoPage({.nodeLimit = 2}));
    auto requests = service().requests(QStringLiteral("GET"), QStringLiteral("/users/me/archipelago"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"], nlohmann::json::parse(R"({"nodeLimit":"2","edgeLimit":"100"})"));

    ArchipelagoSummary graph = page.summary;
    int pages = 1;
    // The bound of 20 pages keeps a service that hands out cursors without end from hanging the
    // test; the hasMore check after the loop then reports it.
    while (page.pageInfo.hasMore() && pages < 20) {
        // Both cursors go back in one request, because nodes and edges are paged side by side. One
        // side may already be finished and have no cursor while the other goes on.
        page = awaitResult(repository->fetchArchipelagoPage(
            {.edgeCursor = page.pageInfo.nextEdgeCursor, .nodeCursor = page.pageInfo.nextNodeCursor, .nodeLimit = 2}));
        graph = mergeArchipelagoGraphs(graph, page.summary);
        ++pages;
    }
    EXPECT_GE(pages, 2);
    EXPECT_FALSE(page.pageInfo.hasMore());
    // The merged graph must hold exactly the total the service reports, so a node that is lost or
    // counted twice between pages fails here.
    EXPECT_EQ(graph.nodes.size(), page.pageInfo.totalNodeCount);

    // A node limit of 0 is sent as it is, and no node cursor goes out without one.
    (void)awaitResult(repository->fetchArchipelagoPage({.edgeCursor = std::nullopt, .nodeLimit = 0}));
    requests = service().requests(QStringLiteral("GET"), QStringLiteral("/users/me/archipelago"));
    EXPECT_EQ(requests.back()["query"], nlohmann::json::parse(R"({"nodeLimit":"0","edgeLimit":"100"})"));
}

TEST_F(IslandsServiceTest, SnapshotFollowsTheWorldAndAWriteIsVisibleInTheNextRead)
{
    // Read before the write so that its revision can be compared with the one after the rename.
    const IslandSnapshot before = awaitResult(repository->fetchIslandSnapshot(kTinglan));
    EXPECT_EQ(before.membership.member.role.toUpper(), "OWNER");
    EXPECT_FALSE(before.members.isEmpty());
    EXPECT_FALSE(before.voiceRooms.isEmpty());
    EXPECT_TRUE(before.presenceFetchedAt);

    // The two blanks on each side are trimmed before sending, as the PATCH body below shows; the
    // answer alone could not tell whether the client or the service removed them.
    const IslandWriteResult renamed = awaitResult(repository->updateIsland(kTinglan, QStringLiteral("  汀澜新屿  ")));
    EXPECT_EQ(renamed.island.name, "汀澜新屿");
    const auto patches = service().requests(QStringLiteral("PATCH"), QStringLiteral("/islands/isl_tinglan_0001"));
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]["body"], nlohmann::json::parse(R"({"name":"汀澜新屿"})"));

    const IslandSnapshot after = awaitResult(repository->fetchIslandSnapshot(kTinglan));
    // The write must raise the revision, which is how a reader can tell the newer snapshot from
    // the older.
    EXPECT_GT(after.revision, before.revision);
    EXPECT_EQ(after.activities.isEmpty(), false);
    const auto islands = awaitResult(repository->fetchMyIslands());
    EXPECT_TRUE(std::any_of(islands.begin(), islands.end(),
                            [](const auto &s) { return s.island.name == QStringLiteral("汀澜新屿"); }));
}

TEST_F(IslandsServiceTest, RenameChecksTheNameBeforeSendingAnything)
{
    // This character takes one UTF-16 unit, so 80 copies are exactly at the upper limit and must
    // be accepted.
    const QString eighty(80, QChar(u'屿'));
    EXPECT_EQ(awaitResult(repository->updateIsland(kTinglan, eighty)).island.name, eighty);
    // The accepted rename has already logged a PATCH. The log is cleared so that the empty check
    // further down speaks for the refused names alone.
    service().reset();
    // One name is a single unit too long; the other is nothing but blanks and has length 0 once
    // trimmed. Both get the same code and message.
    for (const QString &name : {QString(81, QChar(u'屿')), QStringLiteral("   ")}) {
        const ApiFailure failure = failureOf(repository->updateIsland(kTinglan, name));
        EXPECT_EQ(failure.code(), "ISLAND_NAME_INVALID");
        EXPECT_EQ(failure.message(), "岛名需要填写 1 至 80 个字符。");
    }
    // 80 code units of a character outside the basic plane are 40 characters: still 80 units.
    QString surrogates;
    // Each of these characters needs two UTF-16 units, so 41 of them make 82 units and are
    // refused. A check that counted characters would see 41 and let the name through.
    for (int i = 0; i < 41; ++i)
        surrogates += QString::fromUcs4(U"\U0001F3DD");
    EXPECT_EQ(failureOf(repository->updateIsland(kTinglan, surrogates)).code(), "ISLAND_NAME_INVALID");
    EXPECT_TRUE(service().requests(QStringLiteral("PATCH"), QStringLiteral("/islands/isl_tinglan_0001")).empty());

    // Ids are one encoded path segment.
    (void)failureOf(repository->fetchIslandSnapshot(QStringLiteral("a b/c")));
    // The blank becomes %20 and the slash %2F. Left as it is, the slash would split the id into
    // two path segments and address another route.
    EXPECT_EQ(service().requests().back()["path"], "/islands/a%20b%2Fc/snapshot");
}

TEST_F(IslandsServiceTest, CreateWhoseAnswerWasLostIsAppliedOnceOnRetry)
{
    const auto before = awaitResult(repository->fetchMyIslands());
    // The intent is created once, outside the retry loop, because it holds the idempotency key. A
    // new intent for each attempt would bring a new key, and the service could not recognise the
    // repeat.
    IslandCreateIntent intent(QStringLiteral("雾港"), QString());
    // The service commits the create, then drops the connection without an answer. The transport
    // does not send it again by itself; the caller retries the same intent while the outcome is
    // uncertain: every attempt carries the first key, and the service applies the create once.
    service().script({.method = QStringLiteral("POST"), .path = QStringLiteral("/islands"), .abort = true,
                      .passThrough = true});
    std::optional<IslandWriteResult> created;
    // Stops at the first answer, or after three attempts, in which case the check after the loop
    // fails.
    for (int attempt = 0; attempt < 3 && !created; ++attempt) {
        try {
            created = awaitResult(repository->createIsland(intent.request()));
        } catch (const ApiFailure &failure) {
            // A repeat is only justified while the create may or may not have been applied. A
            // failure with a certain outcome ends the test here.
            ASSERT_TRUE(IslandCreateIntent::outcomeUncertain(failure)) << failure.what();
        }
    }
    ASSERT_TRUE(created);
    EXPECT_EQ(created->island.name, "雾港");
    EXPECT_EQ(created->membership.role.toUpper(), "OWNER");

    const auto posts = service().requests(QStringLiteral("POST"), QStringLiteral("/islands"));
    ASSERT_GE(posts.size(), 2u); // the dropped answer and at least one more attempt
    for (const auto &post : posts) {
        // Compared on each logged attempt, not just the last, because a single different key would
        // allow a second island.
        EXPECT_EQ(post["headers"]["idempotency-key"], intent.idempotencyKey().toStdString());
        EXPECT_EQ(post["body"], nlohmann::json::parse(R"({"name":"雾港","joinPolicy":"INVITE_ONLY"})"));
    }
    const auto after = awaitResult(repository->fetchMyIslands());
    // One more island than before, and exactly one with this name below: the first attempt was
    // applied although its answer was lost, and the retry added nothing.
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const auto &s) { return s.island.name == QStringLiteral("雾港"); }), 1);
}

TEST_F(IslandsServiceTest, JoinWithAnInviteCodeAddsTheIslandToTheNextList)
{
    // Switches to another user, because the demo user already owns the island that is joined here.
    tokens->token = QStringLiteral("vantrel-second-token");
    const IslandWriteResult joined = awaitResult(repository->joinIsland(QStringLiteral("VANT-TL000001")));
    EXPECT_EQ(joined.island.id, kTinglan);
    EXPECT_EQ(joined.membership.role.toUpper(), "MEMBER");
    const auto islands = awaitResult(repository->fetchMyIslands());
    EXPECT_TRUE(std::any_of(islands.begin(), islands.end(), [](const auto &s) { return s.island.id == kTinglan; }));

    EXPECT_EQ(failureOf(repository->joinIsland(QStringLiteral("VANT-NOPE"))).code(), "INVITE_CODE_NOT_FOUND");

    // A description of one blank is sent as it is; an empty one is left out.
    (void)awaitResult(repository->createIsland({.description = QStringLiteral(" "), .name = QStringLiteral("远岸")}));
    (void)awaitResult(repository->createIsland({.description = QString(), .name = QStringLiteral("近岸")}));
    // The refused join went to another path, so the log for this one holds just the two creates,
    // in the order they were made.
    const auto posts = service().requests(QStringLiteral("POST"), QStringLiteral("/islands"));
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["body"], nlohmann::json::parse(R"({"name":"远岸","description":" ","joinPolicy":"INVITE_ONLY"})"));
    EXPECT_EQ(posts[1]["body"], nlohmann::json::parse(R"({"name":"近岸","joinPolicy":"INVITE_ONLY"})"));
    // Keys go out in the documented order.
    const std::string first = posts[0]["bodyText"].get<std::string>();
    // find gives npos, the largest value, for a key that is absent. A missing description would
    // pass this line but fail the next one.
    EXPECT_LT(first.find("\"name\""), first.find("\"description\""));
    EXPECT_LT(first.find("\"description\""), first.find("\"joinPolicy\""));
}

TEST_F(IslandsServiceTest, PrincipalChangeDuringAReadFailsItEvenWhenTheAnswerArrived)
{
    // The answer is held back so that the account change below lands while the read is still under
    // way; passThrough lets the real answer follow.
    service().script({.path = QStringLiteral("/users/me/islands"), .delayMs = 1500, .passThrough = true});
    // Held as a shared future so that the test can go on, change the account and look at the
    // result later. Awaiting the task here would block until the read was over.
    auto reading = async::SharedFuture<QList<IslandMembershipSummary>>::fromTask(repository->fetchMyIslands());
    // The account must not change before the request has reached the service, or the test would
    // cover a read that starts under the new account.
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] { return !service().requests(QStringLiteral("GET"), QStringLiteral("/users/me/islands")).empty(); }, 15000));
    api->updateAuthContext(QStringLiteral("user:usr_demo_0002"));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return reading.isReady(); }, 15000));
    try {
        (void)reading.result();
        FAIL() << "the read of the former account was delivered";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "AUTH_CONTEXT_CHANGED");
    }
}

TEST_F(IslandsServiceTest, MalformedAnswersFailAsInvalidDataNamingTheKey)
{
    // The status is 200, so the failure can only come from decoding the body. The list sits under
    // "data", which the client unwraps before the decoder sees it.
    service().script(QStringLiteral("GET"), QStringLiteral("/users/me/islands"), 200,
                     nlohmann::json::parse(R"({"data":{"islands":{}}})"));
    ApiFailure failure = failureOf(repository->fetchMyIslands());
    EXPECT_EQ(failure.code(), "INVALID_API_DATA");
    EXPECT_EQ(failure.message(), "Missing islands list.");

    service().script(QStringLiteral("POST"), QStringLiteral("/islands/join"), 200,
                     nlohmann::json::parse(R"({"data":{"island":{"id":"isl_x"}}})"));
    // The scripted answer has an island but no membership, and both are required.
    failure = failureOf(repository->joinIsland(QStringLiteral("VANT-X")));
    EXPECT_EQ(failure.code(), "INVALID_API_DATA");
    EXPECT_EQ(failure.message(), "Missing island or membership.");
}

TEST_F(IslandsServiceTest, VisualStateAndActivitiesAreRead)
{
    ApiIslandVisualStateRepository visuals(std::make_shared<HttpIslandVisualStateRemoteDataSource>(api), tokens);
    const IslandVisualState state = awaitResult(visuals.fetchVisualState(kTinglan));
    EXPECT_FALSE(state.isEmpty());
    const auto log = service().requests();
    // One visual state takes two reads, the buildings and then the decorations, so the last two
    // log entries must be these paths in this order.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2]["path"], "/islands/isl_tinglan_0001/buildings");
    EXPECT_EQ(log.back()["path"], "/islands/isl_tinglan_0001/decorations");

    service().script(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/decorations"), 500,
                     nlohmann::json::parse(R"({"code":"INTERNAL_ERROR","message":"boom"})"));
    // Only the decorations read is scripted to fail. The buildings alone are not returned as a
    // partial state; the whole call fails with the kind that belongs to status 500.
    EXPECT_EQ(failureOf(visuals.fetchVisualState(kTinglan)).kind(), ApiFailureKind::server);

    ApiIslandActivitiesRepository activities(std::make_shared<HttpIslandActivitiesRemoteDataSource>(api), tokens);
    const IslandActivityList feed = awaitResult(activities.fetchActivities(kTinglan));
    EXPECT_FALSE(feed.activities.isEmpty());
    // The caller gave no limit, so 30 is the default of the data layer.
    EXPECT_EQ(service().requests().back()["query"]["limit"], "30");
    service().script(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/activities"), 200,
                     nlohmann::json::parse(R"({"data":{"activities":[{"id":"a"}]}})"));
    // The entry has an id only, and the message names islandId, the next required key. The code is
    // the activity reader's own, not INVALID_API_DATA.
    const ApiFailure broken = failureOf(activities.fetchActivities(kTinglan));
    EXPECT_EQ(broken.code(), "INVALID_ISLAND_ACTIVITY_DATA");
    EXPECT_EQ(broken.message(), "Missing required string: islandId");
}

TEST_F(IslandsServiceTest, VisualWritesGoThroughTheSceneMutationPipeline)
{
    auto visuals = std::make_shared<ApiIslandVisualStateRepository>(
        std::make_shared<HttpIslandVisualStateRemoteDataSource>(api), tokens);
    auto shown = std::make_shared<SceneBundle>();
    // The 7 must match the service's scene version, because it is sent as the expected version of
    // the first write; another number would make that write conflict.
    shown->island = SceneIsland{kTinglan, QStringLiteral("汀澜屿"), 7}; // the world's scene version
    shown->sceneChangePipelineVersion = 2;
    int reconciles = 0;
    // Both callbacks capture local variables by reference. Those are declared before the
    // coordinator, so they outlive it. The reconcile callback only counts and leaves the shown
    // bundle as it is, which the second write below relies on.
    auto coordinator = std::make_shared<SceneMutationCoordinator>(
        [&] { return shown; },
        [&]() -> QCoro::Task<bool> {
            ++reconciles;
            co_return true;
        },
        QStringLiteral("epoch:0"));
    // The last argument does nothing here, so the larger list after a write must come from the
    // controller's own refresh.
    IslandVisualStateController controller(kTinglan, visuals, coordinator, []() -> QCoro::Task<void> { co_return; });
    auto refreshed = controller.refresh();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return refreshed.isReady(); }, 15000));
    // The first refresh has to succeed before the count is taken, because visualState is
    // dereferenced on the next line.
    ASSERT_TRUE(refreshed.result());
    const auto before = controller.state().visualState->decorations.size();

    const IslandDecorationPlacement lamp{.islandId = kTinglan, .type = QStringLiteral("LAMP"),
                                         .assetKey = QStringLiteral("lamp_warm"), .position = {0.2, 0.3}};
    EXPECT_TRUE(awaitResult(controller.placeDecoration(lamp)));
    const auto posts = service().requests(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/decorations"));
    ASSERT_EQ(posts.size(), 1u);
    // The expected version comes from the shown bundle and not from the caller; the placement
    // itself has no version field.
    EXPECT_EQ(posts[0]["body"]["expectedSceneVersion"], 7);
    EXPECT_FALSE(posts[0]["headers"].value("idempotency-key", std::string()).empty());
    EXPECT_EQ(controller.state().visualState->decorations.size(), before + 1); // refreshed after the write

    // The shown scene is now older than the service's: the write conflicts and the scene reconciles.
    EXPECT_FALSE(awaitResult(controller.placeDecoration(lamp)));
    // The shown bundle still says 7 while the first write has moved the service on, so the second
    // placement returns false and asks for a reconcile.
    EXPECT_GE(reconciles, 1);
    // Read from the service directly, past the controller's state, to show that the refused write
    // was not stored: one lamp was added, not two.
    EXPECT_EQ(awaitResult(visuals->fetchVisualState(kTinglan)).decorations.size(), before + 1);
}

// Turns a shared future into a task that awaitResult can wait for. The future is taken by value,
// so the coroutine keeps its own copy for as long as it waits.
QCoro::Task<void> settled(async::SharedFuture<void> future)
{
    co_await future.whenSettled();
}

TEST_F(IslandsServiceTest, ExpiredArchipelagoCursorStartsTheFullRefreshAtOnce)
{
    MyIslandsController controller(repository);
    awaitResult(settled(controller.refresh()));
    // The first read must leave a further page; without a cursor to send, loadMoreArchipelago
    // could not run into an expired one.
    ASSERT_TRUE(controller.state().canLoadMoreArchipelago());

    // A create changes the graph, so the cursors the controller holds expire.
    const IslandWriteResult created = awaitResult(repository->createIsland({.name = QStringLiteral("新礁")}));
    // This sends cursors from before the create. The create went through the repository directly,
    // so the controller has not learned of the change.
    awaitResult(settled(controller.loadMoreArchipelago()));
    // The full refresh may still be running when the call above has settled, so the state is
    // polled. Being ready is not enough, since the controller was ready before; the new island in
    // the list shows that the refresh is complete.
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] {
            const auto &state = controller.state();
            return state.status == MyIslandsStatus::ready && state.archipelago
                   && std::any_of(state.islands.begin(), state.islands.end(),
                                  [&](const auto &s) { return s.island.id == created.island.id; });
        },
        15000));
    const auto reads = service().requests(QStringLiteral("GET"), QStringLiteral("/users/me/archipelago"));
    // At least three reads: the first page, the attempt with the expired cursors and the fresh
    // first page.
    ASSERT_GE(reads.size(), 3u);
    EXPECT_FALSE(reads.back()["query"].contains("nodeCursor")); // read again from the first page
    EXPECT_FALSE(reads.back()["query"].contains("edgeCursor"));
}

} // namespace

