// The scene data path against the local service: conditional bundle reads, the required scene
// version, bad bundle data, and scene writes whose outcome was uncertain.

#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/data/http_island_scene_remote_data_source.h"
#include "features/island_scene_model/data/scene_bundle_dto.h"
#include "features/island_scene_model/domain/island_scene_repository.h"
#include "features/island_scene_model/domain/scene_assets_repository.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/domain/scene_world/scene_world_public_state.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_retry_state.h"
#include "scene_service_client.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace scene_test;
using vantrel::test::awaitResult;

// The path has no query because the service records the query separately; tests that call getJson
// themselves add schemaVersion to it.
const QString kBundlePath = QStringLiteral("/islands/") + kIsland + QStringLiteral("/scene-bundle");

class IslandSceneServiceTest : public vantrel::test::LocalServiceTest {};

// Returns an empty string when the request carried no If-None-Match, so comparing with "" below
// means that the read was unconditional.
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
        // Goes to the repository directly and past the controller, so every call is a request
        // whose header can be examined.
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
    // The bundle is shared between the two reads but the receipt is not: each read gets its own,
    // even when the answer was a 304.
    EXPECT_NE(second.receipt, first.receipt);

    auto controller = client.controller();
    ASSERT_TRUE(awaitRefresh(*controller->latestRefresh()));
    EXPECT_EQ(controller->state().bundle.get(), first.bundle.get()); // the controller's read was a 304 too
    auto coordinator = client.coordinator();
    // execute() takes a legacy operation as well. This one writes nothing and returns an empty
    // Json, so the move from version 7 to 8 below can only come from the placement request.
    SceneMutationCoordinator::LegacyOperation<Json> legacy = []() -> QCoro::Task<Json> { co_return Json(); };
    (void)awaitResult(coordinator->execute<Json>(QStringLiteral("place"), legacy, client.placeDecoration()));
    EXPECT_EQ(fetch(third), tag); // revalidated against the old tag, answered 200 with the new bundle
    EXPECT_EQ(third.bundle->island.sceneVersion, 8);
    EXPECT_NE(third.bundle.get(), first.bundle.get());
}

// The entity-tag entries of the HTTP data source, over a clock the test moves.
struct TaggedReads {
    SceneServiceClient &client;
    // The starting moment does not matter, only the seconds a test adds to it.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    std::unique_ptr<HttpIslandSceneRemoteDataSource> remote;

    explicit TaggedReads(SceneServiceClient &c) : client(c) { renew(); }
    // Starts over with a data source that holds no entries. The clock lambda reads now through
    // this, so moving now takes effect at the next read, and the TaggedReads object must stay
    // where it is.
    void renew() { remote = std::make_unique<HttpIslandSceneRemoteDataSource>(client.api(), [this] { return now; }); }

    // Waits as long as a bundle of thousands of buildings takes to decode on a slow (sanitized)
    // build: the test checks what is kept, how fast a bundle decodes is bench/scene_bundle's.
    IslandSceneRemoteFetch read(const QString &islandId = kIsland)
    {
        return awaitResult(remote->fetchRevalidatedSceneBundle(client.supplier(), islandId), 120000);
    }
    // Looks at the latest recorded read of that one island, so reads of other islands in between
    // do not disturb the answer.
    std::string lastTagSent(vantrel::test::LocalService &service, const QString &islandId = kIsland)
    {
        return ifNoneMatchOf(
            service.requests("GET", QStringLiteral("/islands/") + islandId + QStringLiteral("/scene-bundle")).back());
    }
};

TEST_F(IslandSceneServiceTest, EntityTagEntriesExpireAndAreEvictedByAge)
{
    SceneServiceClient client(service());
    TaggedReads reads(client);
    const IslandSceneRemoteFetch first = reads.read();
    reads.now = reads.now.addSecs(200);
    // At 200 s the entry is still live: the tag is sent, the service answers 304 and the
    // remembered object comes back.
    const IslandSceneRemoteFetch revalidated = reads.read();
    EXPECT_EQ(revalidated.value.get(), first.value.get());
    EXPECT_FALSE(reads.lastTagSent(service()).empty());
    // 301 s after the 200: the 304 in between did not extend the entry.
    reads.now = reads.now.addSecs(101);
    (void)reads.read();
    // The entry's age counts from the first 200, which makes it 200 + 101 = 301 s old. Had the 304
    // renewed it, it would be only 101 s old and its tag would have been sent.
    EXPECT_EQ(reads.lastTagSent(service()), "");
    EXPECT_EQ(reads.remote->entryCount(), 1); // stored again by that 200

    // Four islands: the least recently read one goes.
    const QStringList islands = {QStringLiteral("isl_yunqiao_0002"), QStringLiteral("isl_shiguang_0003"),
                                 QStringLiteral("isl_haiwu_0004")};
    // kIsland is already held, so these three reads make four islands for three places. The last
    // one pushes out kIsland, which was read longest ago.
    for (const QString &island : islands)
        (void)reads.read(island);
    EXPECT_EQ(reads.remote->entryCount(), 3);
    (void)reads.read();
    EXPECT_EQ(reads.lastTagSent(service()), ""); // tinglan was evicted
    (void)reads.read(islands[1]);
    // Reading kIsland again stored it anew and pushed out islands[0], by then the oldest.
    // islands[1] was read after that one, so it is still held and its tag is sent.
    EXPECT_FALSE(reads.lastTagSent(service(), islands[1]).empty());
}

TEST_F(IslandSceneServiceTest, EntityTagEntriesOnlyHoldWhatCanBeRevalidated)
{
    SceneServiceClient client(service());
    TaggedReads reads(client);
    // The real bundle goes through text to become an nlohmann::json that the cases can change.
    // Each case works on its own copy of it.
    nlohmann::json real = nlohmann::json::parse(
        awaitResult(client.api()->getJson(kBundlePath + QStringLiteral("?schemaVersion=2"), client.supplier())).dump());

    // A case changes the bundle or the headers of the next 200, and entriesAfter says how many
    // entries may remain once that answer has been read.
    struct Case {
        const char *name;
        std::function<void(nlohmann::json &bundle, vantrel::test::ScriptedAnswer &answer)> shape;
        int entriesAfter;
    };
    const Case cases[] = {
        {"a 200 with an entity tag is kept", [](nlohmann::json &, auto &answer) { answer.headers = {{"etag", "\"t1\""}}; }, 1},
        {"a 200 without one removes the entry", [](nlohmann::json &, auto &) {}, 0},
        {"a bundle heavier than 24 MiB is not kept",
         [](nlohmann::json &bundle, auto &answer) {
             // Copies a real building so that the large bundle still decodes, with an empty object
             // as the fallback for an island without buildings. The 6000 copies get ids of their
             // own, bld_0 to bld_5999. The answer does carry an entity tag, so weight is the only
             // reason left for not keeping it.
             nlohmann::json building = bundle["buildings"].empty() ? nlohmann::json::object() : bundle["buildings"][0];
             bundle["buildings"] = nlohmann::json::array();
             for (int i = 0; i < 6000; ++i) {
                 building["id"] = "bld_" + std::to_string(i);
                 bundle["buildings"].push_back(building);
             }
             answer.headers = {{"etag", "\"t2\""}};
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        (void)reads.read(); // a live entry from the service's own answer
        // A live entry has to exist first. Without it, a count of 0 at the end would not show that
        // the entry was removed.
        ASSERT_EQ(reads.remote->entryCount(), 1);
        nlohmann::json bundle = real;
        vantrel::test::ScriptedAnswer answer{.path = kBundlePath};
        c.shape(bundle, answer);
        // Status and body are set after the shape function has run, so a case decides only the
        // headers and the content of the bundle.
        answer.status = 200;
        answer.body = nlohmann::json{{"data", bundle}};
        service().script(answer); // answers the revalidation of the live entry with a 200
        (void)reads.read();
        EXPECT_EQ(reads.remote->entryCount(), c.entriesAfter);
        // Retiring empties the data source at once, and the read that follows shows that it also
        // stores nothing new from then on.
        reads.remote->retire();
        EXPECT_EQ(reads.remote->entryCount(), 0);
        (void)reads.read(); // a retired data source keeps nothing
        EXPECT_EQ(reads.remote->entryCount(), 0);
        // The retired data source would stay empty, and the next case needs one that can hold a
        // live entry.
        reads.renew();
    }
}

TEST_F(IslandSceneServiceTest, NotModifiedWithoutARememberedValueIsInvalidData)
{
    SceneServiceClient client(service());
    TaggedReads reads(client);
    // The data source is new and has sent no tag, so this 304 refers to a bundle the client does
    // not have.
    service().script({.path = kBundlePath, .status = 304, .headers = {{"etag", "\"t1\""}}});
    try {
        (void)reads.read();
        FAIL() << "a 304 without an entry was accepted";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "INVALID_SCENE_BUNDLE_DATA");
        // The kind marks a bad answer and not a lost connection, so callers can tell this case
        // from being offline.
        EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
        EXPECT_EQ(failure.message(), "Scene bundle returned 304 without a cached value.");
    }
}

TEST_F(IslandSceneServiceTest, AccountSwitchDuringTheReadFailsItEvenWhenTheAnswerArrived)
{
    SceneServiceClient client(service());
    // passThrough lets the service produce its real answer and the delay holds it back for 1500
    // ms, which leaves time to switch accounts during the read.
    service().script({.path = kBundlePath, .delayMs = 1500, .passThrough = true});
    auto repository = client.repository();
    // The read is started without being awaited, because the account has to change while it is
    // still running.
    auto fetching = async::SharedFuture<IslandSceneFetchResult>::fromTask(repository->fetchRevalidatedSceneBundle(kIsland));
    // Waits until the service has seen the request. Switching earlier could change the account
    // before anything was sent, and the test would no longer cover an answer that arrives after
    // the switch.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !service().requests("GET", kBundlePath).empty(); }, 15000));
    client.api()->updateAuthContext(QStringLiteral("user:usr_demo_0002"));
    // result() is read only once the future is ready; here it must throw and not return the
    // bundle.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return fetching.isReady(); }, 15000));
    try {
        (void)fetching.result();
        FAIL() << "the read of the former account was delivered";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "AUTH_CONTEXT_CHANGED");
    }
}

TEST_F(IslandSceneServiceTest, WriteWhoseConnectionDroppedAfterCommitIsAppliedOnce)
{
    // The service commits, then closes the connection without an answer. The transport does not
    // send it again by itself; the caller retries while the context is retained: every attempt
    // carries the first key, and the service applies the write once.
    const QString writePath = QStringLiteral("/islands/") + kIsland + QStringLiteral("/decorations");
    SceneServiceClient client(service());
    service().script({.method = QStringLiteral("POST"), .path = writePath, .abort = true, .passThrough = true});
    auto coordinator = client.coordinator();
    SceneMutationRetryState retry;
    // This operation writes nothing, so the one applied write counted below has to come from the
    // placement requests.
    SceneMutationCoordinator::LegacyOperation<Json> legacy = []() -> QCoro::Task<Json> { co_return Json(); };
    bool placed = false;
    // Three attempts at most, ending at the first that is answered. Only the first POST is
    // scripted to lose its connection.
    for (int attempt = 0; attempt < 3 && !placed; ++attempt) {
        try {
            (void)awaitResult(retry.execute<Json>(QStringLiteral("place"), coordinator, legacy, {}, client.placeDecoration()));
            placed = true;
        } catch (const ApiFailure &failure) {
            // The retry state must still hold the context after each failure. If it let go, the
            // next attempt would use a new key and the service would place a second lamp.
            ASSERT_TRUE(retry.holds(QStringLiteral("place"))) << failure.code().toStdString();
        }
    }
    EXPECT_TRUE(placed);
    // The island starts at version 7 and one write makes it 8. A second application would have
    // made it 9.
    EXPECT_EQ(coordinator->acknowledgedSceneVersion(), 8);
    EXPECT_EQ(service().world()["appliedSceneWrites"][kIsland.toStdString()], 1);
    const nlohmann::json writes = service().requests("POST", writePath);
    // At least two requests, the dropped one and the one that was answered. The number is left
    // open because the loop allows a third.
    ASSERT_GE(writes.size(), 2u);
    for (const auto &write : writes)
        EXPECT_EQ(write["headers"]["idempotency-key"], writes[0]["headers"]["idempotency-key"]);
}

// The island's scene world is the service's compilation of what stands on it: the bundle carries
// its projection (every object at its place, bound to it, with the visual surface) and the
// publication state naming it, both decoded and checked by the client. The plan revision moves
// with a write that changes the compiled world and stays with one that does not; a legacy island
// has no scene world.
TEST_F(IslandSceneServiceTest, TheSceneWorldIsCompiledFromTheIslandAndItsPlanMovesOnlyWithIt)
{
    SceneServiceClient client(service());
    auto repository = client.repository();
    const SceneBundlePtr first = awaitResult(repository->fetchRevalidatedSceneBundle(kIsland)).bundle;
    ASSERT_TRUE(first->sceneWorld) << "the projection decoded";
    ASSERT_TRUE(first->sceneWorldState && first->sceneWorldState->isPublished());
    // A reference into first, which stays alive for the whole test and is the baseline for both
    // later bundles.
    const SceneWorldProjection &world = *first->sceneWorld;
    EXPECT_EQ(first->sceneWorldState->sceneVersion(), 7);
    // The publication state and the projection arrive as separate parts of the bundle. They belong
    // together only if plan revision and surface hash agree.
    EXPECT_EQ(first->sceneWorldState->planRevision(), world.planRevision());
    EXPECT_EQ(world.projectionVersion(), 3) << "placements are editable";
    ASSERT_TRUE(world.visualSurface());
    EXPECT_EQ(first->sceneWorldState->surfaceContentHash(), world.visualSurface()->contentHash);
    QStringList bound;
    for (const SceneWorldPlacement &placement : world.placements()) {
        // Both are optional and are dereferenced below, so a placement without one ends the test
        // here.
        ASSERT_TRUE(placement.binding && placement.transform) << placement.objectId.toStdString();
        // Gives text such as BUILDING/bld_cafe, the form the list below is written in.
        bound.append(placement.binding->targetType + u'/' + placement.binding->targetId);
    }
    for (const char *object : {"BUILDING/bld_cafe", "BUILDING/bld_radio", "VOICE_ROOM/vr_night_talk", "DECORATION/dec_lamp_1"}) {
        EXPECT_TRUE(bound.contains(QString::fromLatin1(object))) << object << " in " << bound.join(u' ').toStdString();
    }
    // Where the game shows the café, the scene world shows it too.
    const auto cafe = std::find_if(world.placements().begin(), world.placements().end(),
                                   [](const SceneWorldPlacement &p) { return p.objectId == u"bld_cafe"; });
    // Needed before the iterator is dereferenced: without the café it would be the end iterator.
    ASSERT_NE(cafe, world.placements().end());
    // The café's position on the island is a fraction of its side, and the scene world is 64 units
    // wide: 0.42 gives 26.88 on x and 0.38 gives 24.32 on z.
    EXPECT_DOUBLE_EQ(cafe->transform->centerX, 0.42 * 64);
    EXPECT_DOUBLE_EQ(cafe->transform->centerZ, 0.38 * 64);

    auto coordinator = client.coordinator();
    auto controller = client.controller();
    ASSERT_TRUE(awaitRefresh(*controller->latestRefresh()));
    SceneMutationCoordinator::LegacyOperation<Json> legacy = []() -> QCoro::Task<Json> { co_return Json(); };
    // Forces a fetch after each write and returns the bundle the controller then shows. It uses
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    const auto bundleNow = [&] {
        EXPECT_TRUE(awaitRefresh(controller->refresh({.force = true})));
        return controller->state().bundle;
    };
    // A lamp off the island's ground: a scene write that leaves the compiled world as it was.
    (void)awaitResult(coordinator->execute<Json>(QStringLiteral("off"), legacy, client.placeDecoration()));
    const SceneBundlePtr unchanged = bundleNow();
    EXPECT_EQ(unchanged->island.sceneVersion, 8);
    // The publication state follows the scene version to 8 even though the plan it names is still
    // the old one, so the two numbers move separately.
    EXPECT_EQ(unchanged->sceneWorldState->sceneVersion(), 8);
    EXPECT_EQ(unchanged->sceneWorld->planRevision(), world.planRevision());
    EXPECT_EQ(unchanged->sceneWorld->contentHash(), world.contentHash());
    // A lamp on the plaza: the compiled world changes, and its plan revision with it.
    (void)awaitResult(coordinator->execute<Json>(
        QStringLiteral("on"), legacy,
        client.placeDecoration(kIsland, R"({"type": "LAMP", "assetKey": "lamp_warm", "position": {"x": 0.5, "y": 0.55}})")));
    const SceneBundlePtr changed = bundleNow();
    EXPECT_EQ(changed->island.sceneVersion, 9);
    // Two writes have moved the scene version from 7 to 9, but only the second changed the
    // compiled world, so the plan revision is up by one.
    EXPECT_EQ(changed->sceneWorld->planRevision(), world.planRevision() + 1);
    EXPECT_NE(changed->sceneWorld->contentHash(), world.contentHash());
    // The one additional placement is the lamp on the plaza; the lamp off the ground never got
    // one.
    EXPECT_EQ(changed->sceneWorld->placements().size(), world.placements().size() + 1);

    // The legacy island is drawn by the game: no projection, no publication state.
    const SceneBundlePtr legacyIsland =
        awaitResult(repository->fetchRevalidatedSceneBundle(QStringLiteral("isl_yunqiao_0002"))).bundle;
    EXPECT_FALSE(legacyIsland->sceneWorld);
    EXPECT_FALSE(legacyIsland->sceneWorldState);
}

TEST_F(IslandSceneServiceTest, AnotherAccountNeverRevalidatesAgainstTheFormerAccountsTag)
{
    SceneServiceClient client(service());
    (void)awaitResult(client.repository()->fetchRevalidatedSceneBundle(kIsland));
    // The bump stands for the account change. The flush carries out the rebuild it causes, so the
    // next client.repository() is read from the new state.
    bumpSceneMutationSessionEpoch(client.container());
    client.container().flush();
    const IslandSceneFetchResult fetched = awaitResult(client.repository()->fetchRevalidatedSceneBundle(kIsland));
    EXPECT_EQ(fetched.bundle->island.sceneVersion, 7);
    const nlohmann::json reads = service().requests("GET", kBundlePath);
    // Both reads must have reached the service. Otherwise reads[1] would not be the new account's
    // request and the header check would mean nothing.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(ifNoneMatchOf(reads[1]), "");
}

TEST_F(IslandSceneServiceTest, RequiredVersionForcesAFetchAndTheShownSceneNeverGoesBack)
{
    SceneServiceClient client(service());
    auto controller = client.controller();
    ASSERT_TRUE(awaitRefresh(*controller->latestRefresh()));
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 7);

    // The service is still at 7: the refresh fetches, keeps 7 on screen and says so.
    EXPECT_FALSE(awaitRefresh(controller->refresh({.minimumSceneVersion = 8})));
    // An incomplete refresh is not an error state: the scene stays ready with version 7 and the
    // shortfall is reported only in refreshFailure.
    EXPECT_EQ(controller->state().status, IslandSceneStatus::ready);
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 7);
    ASSERT_TRUE(controller->state().refreshFailure);
    EXPECT_EQ(controller->state().refreshFailure->code(), "SCENE_REFRESH_INCOMPLETE");
    // The minimum of 8 outlives the refresh that asked for it, so the controller still counts as
    // behind while it shows 7.
    EXPECT_FALSE(controller->coversRequiredSceneVersion());

    auto coordinator = client.coordinator();
    SceneMutationCoordinator::LegacyOperation<Json> legacy = []() -> QCoro::Task<Json> { co_return Json(); };
    (void)awaitResult(coordinator->execute<Json>(QStringLiteral("place"), legacy, client.placeDecoration()));
    EXPECT_EQ(coordinator->acknowledgedSceneVersion(), 8);
    // No minimum is passed this time. The write has moved the service to 8, so an ordinary refresh
    // now meets the earlier demand.
    EXPECT_TRUE(awaitRefresh(controller->refresh()));
    EXPECT_EQ(controller->state().bundle->island.sceneVersion, 8);
    EXPECT_TRUE(controller->coversRequiredSceneVersion());
}

TEST_F(IslandSceneServiceTest, BundleThatFailsToDecodeKeepsTheShownOneWithItsCode)
{
    SceneServiceClient client(service());
    auto controller = client.controller();
    ASSERT_TRUE(awaitRefresh(*controller->latestRefresh()));
    // Kept as a pointer, so the loop can check that the very same bundle stays on screen and not
    // just one with an equal version.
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
    // The state names version 99 while the bundle around it is at 7. Each part is readable by
    // itself; the mismatch is what has to be refused.
    real["sceneWorldState"] = {{"status", "UNAVAILABLE"}, {"sceneVersion", 99}, {"reason", "SCENE_MISSING_OR_INVALID"}};
    otherVersion.body = nlohmann::json{{"data", real}};
    // Taken out again so that the last case has a single fault, the version given as text.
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
        // The refresh is forced so that a request goes out and uses up the scripted answer; one
        // left over would be served to the next case.
        EXPECT_FALSE(awaitRefresh(controller->refresh({.force = true})));
        EXPECT_EQ(controller->state().status, IslandSceneStatus::ready);
        EXPECT_EQ(controller->state().bundle.get(), shown.get());
        ASSERT_TRUE(controller->state().refreshFailure);
        // The first two cases report the bundle's own error code. The wrongly typed version comes
        // out under the general refresh code, so the code does not always say that the data was at
        // fault.
        EXPECT_EQ(controller->state().refreshFailure->code(), c.code);
    }
}

TEST_F(IslandSceneServiceTest, AssetCatalogueIsReadPageAfterPage)
{
    SceneServiceClient client(service());
    auto repository = client.container().read(sceneAssetsRepositoryProvider.handle());
    // Four types are asked for in one call, and the caller gets one list with no sign of the pages
    // behind it.
    const SceneAssetsResult result = awaitResult(repository->listSceneAssets(
        {QStringLiteral("VOICE_ROOM_SPRITE"), QStringLiteral("DECORATION_SPRITE"), QStringLiteral("FURNITURE_SPRITE"),
         QStringLiteral("BUILDING_SPRITE")}));
    QStringList keys;
    for (const SceneAssetManifestItem &item : result.assets)
        keys.append(item.assetKey);
    // The order is checked as well: items stay in the order of the pages they came from.
    EXPECT_EQ(keys, (QStringList{"cafe_default", "lamp_warm", "voice_room_hut", "tree_round", "sofa_soft", "gold_statue",
                                    "voice-room-screening"}));

    const nlohmann::json pages = service().requests("GET", QStringLiteral("/scene-assets"));
    // The cursors 2, 4 and 6 show two items to a page, so seven assets need four requests, the
    // last of which brings one.
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0]["query"]["types"], "VOICE_ROOM_SPRITE,DECORATION_SPRITE,FURNITURE_SPRITE,BUILDING_SPRITE");
    // The first page is asked for without a cursor at all, not with an empty one or a zero.
    EXPECT_FALSE(pages[0]["query"].contains("cursor"));
    EXPECT_EQ(pages[1]["query"]["cursor"], "2");
    EXPECT_EQ(pages[2]["query"]["cursor"], "4");
    EXPECT_EQ(pages[3]["query"]["cursor"], "6");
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
        // The previous case has left a decoration and a version of 8 behind. The reset comes
        // before the client is made, so that this case starts from version 7 with no requests
        // recorded.
        service().reset();
        SceneServiceClient client(service());
        // With passThrough the service really applies the write, and only then is its answer
        // replaced by the time-out. The client cannot tell this from a write that never happened.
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
        // An uncertain outcome is kept in both places: the retry state holds the operation and the
        // coordinator retains its context, which the second call takes up again.
        EXPECT_TRUE(retry.holds(QStringLiteral("place")));
        EXPECT_TRUE(coordinator->hasRetainedContext(QStringLiteral("place")));
        // The service is at 8 by now, but no answer has confirmed it, so the coordinator must not
        // claim any version.
        EXPECT_EQ(coordinator->acknowledgedSceneVersion(), std::nullopt);

        // The scripted answer is used up, so this attempt gets the service's own reply. The key is
        // known there, and the decoration comes back without being placed again.
        const Json placed = awaitResult(
            retry.execute<Json>(QStringLiteral("place"), coordinator, legacy, {}, client.placeDecoration()));
        EXPECT_TRUE(placed.contains("decoration"));
        // A confirmed outcome releases the context, so a later placement under the same name
        // starts as a new write.
        EXPECT_FALSE(retry.holds(QStringLiteral("place")));
        EXPECT_EQ(coordinator->acknowledgedSceneVersion(), 8);

        const nlohmann::json world = service().world();
        EXPECT_EQ(world["appliedSceneWrites"][kIsland.toStdString()], 1);
        const nlohmann::json writes = service().requests("POST", writePath);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0]["headers"]["idempotency-key"], writes[1]["headers"]["idempotency-key"]);
        EXPECT_EQ(writes[0]["body"]["expectedSceneVersion"], 7);
        // The replay still expects version 7 although the first attempt has already moved the
        // island to 8. The request is repeated as it was first sent and not rebuilt from a newer
        // version.
        EXPECT_EQ(writes[1]["body"]["expectedSceneVersion"], 7);
    }
}

} // namespace
