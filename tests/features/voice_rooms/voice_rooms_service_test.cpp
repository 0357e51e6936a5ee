// The voice rooms against the local service: the HTTP data source and repository over the real API
// client, and the controller over them (entering with and without a password, a wrong password,
// leaving, a room that does not exist, creating and editing, a broken answer).

#include "base/async/qt_scheduler.h"
#include "support/in_process_conference.h"
#include "core/livekit/live_kit_voice_runtime.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/data/api_voice_rooms_repository.h"
#include "features/voice_rooms/data/http_voice_rooms_remote_data_source.h"
#include "support/async_wait.h"
#include "support/fakes/memory_token_storage.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::LocalService;
using vantrel::test::ScriptedAnswer;

// The tests below spell this id and the room ids out again in request paths, such as
// /islands/isl_tinglan_0001/voice-rooms, so a change here has to be carried into those literals
// too.
const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kOpenRoom = QStringLiteral("vr_night_talk");
const QString kLockedRoom = QStringLiteral("vr_moon_deck"); // password "moon"
// The member that the sample token enters rooms as. It is a std::string because it is compared
// with values taken from JSON.
const std::string kMember = "mem_tl_demo";

// Turns the wait on a shared future into a task that awaitResult can take. The future comes by
// value, so the coroutine frame keeps its own copy while it is suspended.
QCoro::Task<void> settled(async::SharedFuture<void> future)
{
    co_await future.whenSettled();
}

// Gives the member ids in the order of the room's participants list. Callers compare the whole
// vector, so an extra, repeated or reordered member fails them. The room has to be a JSON object:
// the null that worldRoom gives for an unknown id throws a type error here and does not pass for
// an empty room.
std::vector<std::string> activeMembers(const nlohmann::json &room)
{
    std::vector<std::string> members;
    for (const auto &participant : room["participants"]) {
        // An entry with a leftAt value counts as gone, so the length of the participants list
        // alone does not say who is in the room.
        if (participant["leftAt"].is_null())
            members.push_back(participant["memberId"].get<std::string>());
    }
    return members;
}

// Runs the production chain against the local service: the API client feeds the data source, which
// feeds the repository, and the controller works on that repository and on a voice runtime whose
// conference runs in the process. One scheduler is shared by all that take one. Tests change the
// service through its control and script calls, act through the controller, then compare its state
// with the requests and the world that the service recorded.
class VoiceRoomsServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines below already use service() and its port.
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        repository = std::make_shared<ApiVoiceRoomsRepository>(std::make_shared<HttpVoiceRoomsRemoteDataSource>(api),
                                                               tokens);
        LiveKitVoiceRuntime::Dependencies voice;
        voice.scheduler = scheduler;
        // The runtime gets a conference inside the process with one listed microphone, so entering
        // a room needs no media server and no audio hardware.
        voice.platform = std::make_shared<InProcessConference>(
            scheduler, std::make_shared<FixedConferenceHardware>(QList<ConferenceMediaDevice>{
                           {QStringLiteral("mic-a"), QStringLiteral("USB 麦克风"), QStringLiteral("audioinput")}}));
        runtime = LiveKitVoiceRuntime::create(std::move(voice));
        // The builder is in the open room's call.
        service().control("POST", QStringLiteral("/__control/voice-rooms/seat"),
                          nlohmann::json{{"roomId", kOpenRoom.toStdString()}, {"memberId", "mem_tl_third"}});
        // Comes after the seat call because build() reads the room list: the controller then
        // starts with the builder already counted as the open room's one active participant.
        build();
    }
    void TearDown() override
    {
        // The controller goes before the runtime it was given. A test may have reset it already,
        // in which case this does nothing. The disposal of the runtime is waited for, so its
        // clean-up does not run on into the next test.
        controller.reset();
        awaitResult(runtime->dispose());
    }

    // Replaces the controller and keeps the repository and the runtime. Tests call it again to
    // start from a fresh state or to pass a scene mutation coordinator, which is null by default.
    void build(std::shared_ptr<SceneMutationCoordinator> sceneMutations = nullptr)
    {
        // There is no controller yet when SetUp calls this, and none after a test has reset it, as
        // the second pass of LeavingTheIslandLeavesItsRoomAtTheService shows.
        if (controller)
            controller->dispose();
        VoiceRoomsController::Dependencies dependencies;
        dependencies.islandId = kIsland;
        dependencies.repository = repository;
        dependencies.runtime = runtime;
        dependencies.scheduler = scheduler;
        dependencies.sceneMutations = std::move(sceneMutations);
        controller = std::make_shared<VoiceRoomsController>(std::move(dependencies));
        // Waits for the list read, so a test can use state() as soon as build() returns. Each call
        // adds to the list requests the service records, which matters to tests that count them.
        awaitResult(settled(controller->refresh()));
    }

    // Reads the room from the service's own data, independent of what the controller believes. An
    // unknown id gives a JSON null.
    nlohmann::json worldRoom(const QString &id)
    {
        // Held in a local for the whole loop, because the range below is a reference into this
        // value.
        const nlohmann::json world = service().world();
        for (const auto &room : world["islandVoiceRooms"][kIsland.toStdString()]) {
            if (room["id"] == id.toStdString())
                return room;
        }
        return nullptr;
    }

    // The scheduler and the token storage are made with the fixture, so both exist before SetUp
    // hands them on. The members below stay null until SetUp fills them.
    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<MemoryTokenStorage> tokens =
        std::make_shared<MemoryTokenStorage>(QString::fromLatin1(LocalService::sampleToken));
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<ApiVoiceRoomsRepository> repository;
    std::shared_ptr<LiveKitVoiceRuntime> runtime;
    std::shared_ptr<VoiceRoomsController> controller;
};

// The sample island has three rooms, which fit in one page of twenty, so one request is enough and
// nothing is left to load.
TEST_F(VoiceRoomsServiceTest, ListsTheIslandsRoomsInPagesOfTwenty)
{
    const VoiceRoomsState &state = controller->state();
    EXPECT_EQ(state.status, VoiceRoomsStatus::ready);
    ASSERT_EQ(state.rooms.size(), 3);
    EXPECT_EQ(state.rooms[0].id, kOpenRoom);
    // This is the builder whom SetUp seated; the signed-in member has entered nothing yet.
    EXPECT_EQ(state.rooms[0].activeParticipants().size(), 1);
    EXPECT_TRUE(state.rooms[1].hasPassword);
    EXPECT_EQ(state.rooms[2].purpose, VoiceRoomPurpose::screening);
    EXPECT_FALSE(controller->canLoadMore());
    const auto reads = service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/voice-rooms"));
    ASSERT_EQ(reads.size(), 1u);
    // The whole query is compared, so a first page that also sent a cursor would fail here.
    EXPECT_EQ(reads[0]["query"], (nlohmann::json{{"limit", "20"}}));
}

TEST_F(VoiceRoomsServiceTest, EntersAnOpenRoomAndLeavesIt)
{
    ASSERT_TRUE(awaitResult(controller->enterRoom(kOpenRoom)));
    const VoiceRoomsState entered = controller->state();
    EXPECT_EQ(entered.runtimeRoomId, kOpenRoom);
    EXPECT_EQ(entered.participantIdentity(), QString::fromStdString(kMember));
    ASSERT_TRUE(entered.room(kOpenRoom));
    // The builder from SetUp and the member who just entered.
    EXPECT_EQ(entered.room(kOpenRoom)->activeParticipants().size(), 2);

    const auto enters = service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/enter"));
    ASSERT_EQ(enters.size(), 1u);
    const nlohmann::json body = enters[0]["body"];
    EXPECT_EQ(body["device"], "windows");
    // For an open room the key is left out of the body altogether, not sent as null or as an empty
    // text.
    EXPECT_FALSE(body.contains("password"));
    // The state keeps the same attempt id that the service received, since leaving has to name it
    // later.
    EXPECT_EQ(body["entryAttemptId"].get<std::string>(), entered.entryAttemptId->toStdString());
    EXPECT_EQ(QString::fromStdString(body["entryAttemptId"].get<std::string>()).size(), 36);
    EXPECT_EQ(service().world()["voiceRoomEntries"].size(), 1u);

    awaitResult(controller->leave(kOpenRoom));
    EXPECT_EQ(controller->state().runtimeRoomId, std::nullopt);
    EXPECT_EQ(controller->state().actionFailure, nullptr);
    const auto leaves = service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/leave"));
    ASSERT_EQ(leaves.size(), 1u);
    // The leave carries the id of the enter it ends and nothing else.
    EXPECT_EQ(leaves[0]["body"], (nlohmann::json{{"entryAttemptId", body["entryAttemptId"]}}));
    // The result is checked on both sides: first in the service's world, then in the controller's
    // list, which must have dropped the member as well.
    EXPECT_EQ(activeMembers(worldRoom(kOpenRoom)), std::vector<std::string>{"mem_tl_third"});
    EXPECT_EQ(controller->state().room(kOpenRoom)->activeParticipants().size(), 1);
}

// The island is left while the member is in one of its rooms: the member leaves it at the service
// with the entry's attempt, with a conference or with a mock grant.
TEST_F(VoiceRoomsServiceTest, LeavingTheIslandLeavesItsRoomAtTheService)
{
    for (const char *mode : {"livekit", "mock"}) {
        SCOPED_TRACE(mode);
        // The mode is set before the room is entered, so the grant for this pass is already of
        // that kind.
        service().control("POST", QStringLiteral("/__control/voice-rooms/token-mode"), nlohmann::json{{"mode", mode}});
        build();
        ASSERT_TRUE(awaitResult(controller->enterRoom(kOpenRoom)));
        // Copied out now, because the controller that holds it is gone by the time the leave
        // request is checked.
        const QString attempt = *controller->state().entryAttemptId;
        // The service's request log runs on across both passes: the count before is 0 in the first
        // and 1 in the second, so each pass looks for exactly one more.
        const std::size_t leavesBefore =
            service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/leave")).size();
        // The order matters: the leave is started while the controller still knows its entry, then
        // the controller is disposed and released at once. The request therefore has to finish
        // without it.
        controller->leaveEnteredRoomInBackground();
        controller->dispose();
        controller.reset();
        // The background leave hands back nothing to wait on, so the service's world is polled
        // until the builder is the only one left in the room.
        EXPECT_TRUE(vantrel::test::waitUntil([&] {
            return activeMembers(worldRoom(kOpenRoom)) == std::vector<std::string>{"mem_tl_third"};
        })) << "the member is no longer in the room";
        const auto leaves = service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/leave"));
        ASSERT_EQ(leaves.size(), leavesBefore + 1);
        EXPECT_EQ(leaves.back()["body"]["entryAttemptId"], attempt.toStdString());
        // The runtime belongs to the fixture and outlives the controller. Waiting for it to
        // disconnect also gives the second pass a clean start.
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return !runtime->status().isConnected(); }));
    }
}

// Three tries in a row on one controller: no password, a wrong one, the right one. Each outcome
// has to replace the one before.
TEST_F(VoiceRoomsServiceTest, AProtectedRoomNeedsItsPassword)
{
    EXPECT_FALSE(awaitResult(controller->enterRoom(kLockedRoom)));
    EXPECT_EQ(controller->entryFailureRoomId(), kLockedRoom);
    const auto required = controller->state().actionFailure;
    ASSERT_TRUE(required);
    EXPECT_EQ(required->code(), "VOICE_ROOM_PASSWORD_REQUIRED");
    EXPECT_EQ(required->kind(), ApiFailureKind::forbidden);

    EXPECT_FALSE(awaitResult(controller->enterRoom(kLockedRoom, QStringLiteral("sun"))));
    const auto wrong = controller->state().actionFailure;
    ASSERT_TRUE(wrong);
    // The second refusal is a failure of its own and not the first one left standing.
    EXPECT_NE(wrong, required);
    EXPECT_EQ(wrong->code(), "VOICE_ROOM_INVALID_PASSWORD");
    EXPECT_EQ(wrong->message(), "语音房密码不正确，请检查后重试。");
    EXPECT_EQ(controller->state().runtimeRoomId, std::nullopt);

    // The spaces are deliberate: " moon " has to reach the service as "moon", which the third
    // recorded body confirms below.
    EXPECT_TRUE(awaitResult(controller->enterRoom(kLockedRoom, QStringLiteral(" moon "))));
    EXPECT_EQ(controller->state().runtimeRoomId, kLockedRoom);
    // A successful entry clears the room id that the two refusals had set.
    EXPECT_EQ(controller->entryFailureRoomId(), std::nullopt);
    const auto enters = service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_moon_deck/enter"));
    // Both refused tries count too: the controller asks the service even when no password was
    // given for a room listed as protected.
    ASSERT_EQ(enters.size(), 3u);
    EXPECT_EQ(enters[2]["body"]["password"], "moon");
    EXPECT_EQ(activeMembers(worldRoom(kLockedRoom)), std::vector<std::string>{kMember});
}

TEST_F(VoiceRoomsServiceTest, ARoomThatDoesNotExist)
{
    // The slash makes the id a test of path building: unencoded, it would split into two segments
    // and address a different route.
    EXPECT_FALSE(awaitResult(controller->enterRoom(QStringLiteral("vr/missing"))));
    ASSERT_TRUE(controller->state().actionFailure);
    EXPECT_EQ(controller->state().actionFailure->code(), "VOICE_ROOM_NOT_FOUND");
    // The state keeps the id as the caller wrote it; the encoding applies to the request path
    // only.
    EXPECT_EQ(controller->entryFailureRoomId(), "vr/missing");
    // The id travels as one encoded segment.
    int sent = 0;
    // Goes through all recorded requests and compares the raw path, so the encoded form itself is
    // checked. A record with no path counts as an empty one and does not match.
    for (const auto &request : service().requests()) {
        if (request.value("path", "") == "/voice-rooms/vr%2Fmissing/enter")
            ++sent;
    }
    EXPECT_EQ(sent, 1);
}

// The sample island takes scene mutations (pipeline 2, at scene version 7).
std::shared_ptr<SceneMutationCoordinator> sceneMutationsAt(std::int64_t startVersion)
{
    // The bundle callback needs the coordinator that is only being constructed here, so it gets a
    // slot that is filled afterwards. The slot is weak because the coordinator keeps the callback:
    // a strong pointer would make the two own each other and neither would be freed.
    auto holder = std::make_shared<std::weak_ptr<SceneMutationCoordinator>>();
    auto coordinator = std::make_shared<SceneMutationCoordinator>(
        [holder, startVersion] {
            // Null while the constructor runs, as the slot is still empty then. The bundle reports
            // startVersion in that case, and also until a version has been acknowledged. After a
            // write from version 7 is acknowledged as 8, the next bundle says 8.
            const auto self = holder->lock();
            auto bundle = std::make_shared<SceneBundle>();
            bundle->island = SceneIsland{kIsland, QStringLiteral("汀澜屿"),
                                         self ? self->acknowledgedSceneVersion().value_or(startVersion) : startVersion};
            bundle->sceneChangePipelineVersion = 2;
            return SceneBundlePtr(bundle);
        },
        []() -> QCoro::Task<bool> { co_return true; }, QStringLiteral("epoch:0"));
    *holder = coordinator;
    return coordinator;
}

// Each call gives an equal placement. The retry test relies on this, since its second create has
// to count as the same request as the first.
VoiceRoomPlacement screeningPlacement()
{
    return VoiceRoomPlacement{.islandId = kIsland,
                              .purpose = VoiceRoomPurpose::screening,
                              .assetKey = QStringLiteral("voice-room-screening"),
                              .position = {0.8, 0.8},
                              .name = QStringLiteral("放映角"),
                              .rotation = 180,
                              .capacity = 6,
                              .password = std::nullopt,
                              .publicationSource = std::nullopt};
}

// Creating a room goes through the scene pipeline, resizing one is a plain request.
TEST_F(VoiceRoomsServiceTest, CreatesAndEditsRooms)
{
    // Read from the service, so the version checks below are relative and hold whatever version
    // the sample data starts at.
    const std::int64_t startVersion = service().world()["islands"][0]["sceneVersion"].get<std::int64_t>();
    // The test keeps its own pointer to the coordinator it gives the controller, to follow the
    // acknowledged version after each write.
    const auto coordinator = sceneMutationsAt(startVersion);
    build(coordinator);

    VoiceRoomPlacement placement = screeningPlacement();
    ASSERT_TRUE(awaitResult(controller->createRoom(placement)));
    ASSERT_EQ(controller->state().rooms.size(), 4);
    // A copy, because the controller's list changes with the later edits while the id is still
    // needed.
    const VoiceRoom created = controller->state().rooms.last();
    EXPECT_EQ(created.purpose, VoiceRoomPurpose::screening);
    EXPECT_EQ(created.name, "放映角");

    // Only 0.01 away from the first room on each axis, so the service refuses it as a conflict.
    // The refused create still shows up as the second recorded request.
    placement.position = {0.81, 0.79};
    EXPECT_FALSE(awaitResult(controller->createRoom(placement)));
    ASSERT_TRUE(controller->state().actionFailure);
    EXPECT_EQ(controller->state().actionFailure->code(), "VOICE_ROOM_PLACEMENT_CONFLICT");

    const auto creates = service().requests(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/voice-rooms"));
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0]["body"]["expectedSceneVersion"], startVersion);
    EXPECT_TRUE(creates[0]["headers"].contains("idempotency-key"));
    // One step up for two creates: the refused one does not advance the version. The move below is
    // therefore sent with startVersion + 1 and acknowledged as startVersion + 2.
    EXPECT_EQ(coordinator->acknowledgedSceneVersion(), startVersion + 1);

    // A move alone is a scene write at the acknowledged version; a resize is a plain request.
    const QString patchPath = QStringLiteral("/islands/isl_tinglan_0001/voice-rooms/") + created.id;
    VoiceRoomUpdate move{.islandId = kIsland, .voiceRoomId = created.id, .position = VoiceRoomPosition{0.6, 0.9}};
    ASSERT_TRUE(awaitResult(controller->updateRoom(move)));
    EXPECT_EQ(coordinator->acknowledgedSceneVersion(), startVersion + 2);
    // Only the capacity is set, so nothing about the scene changes and no scene version is needed.
    VoiceRoomUpdate update{.islandId = kIsland, .voiceRoomId = created.id, .capacity = 12};
    ASSERT_TRUE(awaitResult(controller->updateRoom(update)));
    EXPECT_EQ(controller->state().room(created.id)->capacity, 12);
    EXPECT_EQ(controller->state().actionFailure, nullptr);
    const auto patches = service().requests(QStringLiteral("PATCH"), patchPath);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0]["body"]["expectedSceneVersion"], startVersion + 1);
    // Comparing the whole body shows that the resize carries neither a scene version nor fields
    // that were left unset.
    EXPECT_EQ(patches[1]["body"], (nlohmann::json{{"capacity", 12}}));
}

// The service applied the create but the answer never arrived: the same placement again is sent
// with the same idempotency key and answered from the first write.
TEST_F(VoiceRoomsServiceTest, ACreateOrMoveRetriedAfterATimeOutIsAppliedOnce)
{
    const std::int64_t startVersion = service().world()["islands"][0]["sceneVersion"].get<std::int64_t>();
    build(sceneMutationsAt(startVersion));
    const QString path = QStringLiteral("/islands/isl_tinglan_0001/voice-rooms");
    // Once: the transport never sends a write again by itself.
    ScriptedAnswer lost{.method = QStringLiteral("POST"), .path = path, .times = 1, .abort = true, .passThrough = true};
    // The service handles the create and then drops the connection, once. The controller sees a
    // failure although the room exists.
    service().script(lost);
    EXPECT_FALSE(awaitResult(controller->createRoom(screeningPlacement())));
    ASSERT_TRUE(controller->state().actionFailure);
    // Counts the scene writes the service really applied to the island. The world is read anew on
    // each call, and an island with no entry yet counts as 0.
    const auto applied = [&] { return service().world()["appliedSceneWrites"].value(kIsland.toStdString(), 0); };
    EXPECT_EQ(applied(), 1);

    EXPECT_TRUE(awaitResult(controller->createRoom(screeningPlacement())));
    EXPECT_EQ(controller->state().actionFailure, nullptr);
    EXPECT_EQ(applied(), 1) << "the retry is a replay";
    const auto creates = service().requests(QStringLiteral("POST"), path);
    ASSERT_GE(creates.size(), 2u);
    // Every recorded create is held against the first one: a retry that made a new key would fail
    // here.
    for (const auto &create : creates)
        EXPECT_EQ(create["headers"]["idempotency-key"], creates[0]["headers"]["idempotency-key"]);
    // Three sample rooms and one new one; a create applied twice would give five.
    EXPECT_EQ(controller->state().rooms.size(), 4);

    // A move of the room (a scene write of its own) likewise.
    const QString roomPath = path + u'/' + controller->state().rooms.last().id;
    service().script(ScriptedAnswer{.method = QStringLiteral("PATCH"), .path = roomPath, .times = 1, .abort = true,
                                    .passThrough = true});
    // The same constant update is used for both tries, so the second one asks for exactly what the
    // first did.
    const VoiceRoomUpdate move{.islandId = kIsland,
                               .voiceRoomId = controller->state().rooms.last().id,
                               .position = VoiceRoomPosition{0.6, 0.9}};
    EXPECT_FALSE(awaitResult(controller->updateRoom(move)));
    // One for the create and one for the move, which was applied although its answer was lost.
    EXPECT_EQ(applied(), 2);
    EXPECT_TRUE(awaitResult(controller->updateRoom(move)));
    EXPECT_EQ(applied(), 2) << "the retried move is a replay";
    const auto patches = service().requests(QStringLiteral("PATCH"), roomPath);
    ASSERT_GE(patches.size(), 2u);
    EXPECT_EQ(patches.front()["headers"]["idempotency-key"], patches.back()["headers"]["idempotency-key"]);
}

// The owner administers the builder, who sits in the open room in the sample.
TEST_F(VoiceRoomsServiceTest, MutesAndMovesAnotherMember)
{
    const QString builder = QStringLiteral("mem_tl_third");
    ASSERT_TRUE(awaitResult(controller->setGlobalMute(builder, true, kOpenRoom)));
    const auto muted = controller->state().room(kOpenRoom)->activeParticipants();
    ASSERT_EQ(muted.size(), 1);
    EXPECT_TRUE(muted[0].isGloballyMuted);
    EXPECT_EQ(controller->state().liveKitSyncNotice, std::nullopt) << "the service reported a clean sync";
    // The pending action is cleared once the call has finished.
    EXPECT_EQ(controller->state().action, std::nullopt);

    // The target room is protected, yet the call takes no password: the one who moves a member
    // does not have to give it.
    ASSERT_TRUE(awaitResult(controller->moveParticipant(builder, kOpenRoom, kLockedRoom)));
    EXPECT_TRUE(controller->state().room(kOpenRoom)->activeParticipants().isEmpty());
    ASSERT_EQ(controller->state().room(kLockedRoom)->activeParticipants().size(), 1);
    EXPECT_EQ(controller->state().room(kLockedRoom)->activeParticipants()[0].memberId, builder);
    const auto moves = service().requests(
        QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/voice-rooms/vr_night_talk/participants/mem_tl_third/move"));
    ASSERT_EQ(moves.size(), 1u);
    // The member and the room they leave are in the path, so the body names the target alone.
    EXPECT_EQ(moves[0]["body"], (nlohmann::json{{"targetVoiceRoomId", "vr_moon_deck"}}));

    // Moving someone who is not there is refused into the action failure.
    EXPECT_FALSE(awaitResult(controller->moveParticipant(builder, kOpenRoom, kLockedRoom)));
    ASSERT_TRUE(controller->state().actionFailure);
    // The first move already took the builder to kLockedRoom, so this call names a room they are
    // no longer in.
    EXPECT_EQ(controller->state().actionFailure->code(), "VOICE_ROOM_PARTICIPANT_NOT_FOUND");
}

// Broken answers of the service, each as the text it sends: the decoder's message reaches the
// caller as INVALID_VOICE_ROOM_DATA.
TEST_F(VoiceRoomsServiceTest, BrokenAnswersAreInvalidVoiceRoomData)
{
    // Starts from a real room and takes out one field, so the decoder gets past everything else it
    // checks before that field.
    nlohmann::json room = worldRoom(kOpenRoom);
    room.erase("livekitRoomName");
    const std::string withoutRoomName = room.dump();
    const struct {
        const char *path;
        std::string data;
        // The expected text depends on the order of the decoder's checks. A room with nothing but
        // an id also lacks livekitRoomName, but the participants list is reported first.
        const char *message;
        // These lambdas are coroutines, and their captures live in the closure, not in the
        // coroutine frame. Keeping the closures in the cases array keeps them alive until
        // awaitResult is done.
        std::function<QCoro::Task<void>()> call;
    } cases[] = {
        {"/islands/isl_tinglan_0001/voice-rooms", R"({"rooms": []})", "Missing voiceRooms list.",
         [&]() -> QCoro::Task<void> { (void)co_await repository->fetchVoiceRoomsPage(kIsland, std::nullopt); }},
        {"/islands/isl_tinglan_0001/voice-rooms", R"({"voiceRooms": ["vr_night_talk"]})", "Expected JSON object.",
         [&]() -> QCoro::Task<void> { (void)co_await repository->fetchVoiceRoomsPage(kIsland, std::nullopt); }},
        {"/voice-rooms/vr_night_talk", R"({"voiceRoom": )" + withoutRoomName + "}", "Missing required string: livekitRoomName",
         [&]() -> QCoro::Task<void> { (void)co_await repository->fetchVoiceRoom(kOpenRoom); }},
        {"/voice-rooms/vr_night_talk", R"({"voiceRoom": {"id": "vr_night_talk"}})", "Missing participants list.",
         [&]() -> QCoro::Task<void> { (void)co_await repository->fetchVoiceRoom(kOpenRoom); }},
        {"/voice-rooms/vr_night_talk/livekit-token", R"({"url": "wss://voice"})", "Missing required string: mode",
         [&]() -> QCoro::Task<void> { (void)co_await repository->requestTokenGrant(QStringLiteral("windows"), kOpenRoom); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Status 200 makes the decoder, not the HTTP status, the source of the failure. Some cases
        // share a path, so the answer scripted last has to be the one that is served.
        service().script(QStringLiteral("*"), QString::fromLatin1(c.path), 200,
                         nlohmann::json::parse(R"({"data": )" + c.data + "}"));
        try {
            awaitResult(c.call());
            // Reached only if nothing was thrown. The failure is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "decoded";
        } catch (const ApiFailure &failure) {
            EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
            EXPECT_EQ(failure.code(), "INVALID_VOICE_ROOM_DATA");
            EXPECT_EQ(failure.message(), QString::fromLatin1(c.message));
        }
    }
}

} // namespace
