// The scene's write commands over the island's two controllers, each over a repository that
// records what it was asked: the right path and values per object kind, the entry failure that is
// thrown only when it is new and this room's, and the Chinese texts of a failed voice-room
// placement.

#include "base/async/qt_scheduler.h"
#include "support/in_process_conference.h"
#include "core/livekit/live_kit_voice_runtime.h"
#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_home/controllers/island_scene_mutation_commands.h"
#include "features/islands/controllers/island_visual_state_controller.h"
#include "features/islands/domain/island_visual_state_repository.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::awaitResult;

// The repositories, the controllers, the scene bundles and the commands all use this one id, so
// every write concerns the same island.
const QString kIsland = QStringLiteral("isl_1");

// Each field keeps the last request of its kind, and an empty field means that none arrived. The
// answers are blank objects, since the tests look at what was sent and not at what came back.
class RecordingVisualStateRepository final : public IslandVisualStateRepository {
public:
    std::optional<IslandBuildingPlacement> buildingPlacement;
    std::optional<IslandDecorationPlacement> decorationPlacement;
    std::optional<IslandBuildingUpdate> buildingUpdate;
    std::optional<IslandDecorationUpdate> decorationUpdate;

    QCoro::Task<IslandVisualState> fetchVisualState(QString) override { co_return IslandVisualState{}; }
    QCoro::Task<IslandBuilding> createBuilding(IslandBuildingPlacement p) override
    {
        buildingPlacement = p;
        co_return IslandBuilding{};
    }
    // The V2 methods drop the mutation context and forward to the plain ones, so a request is
    // recorded in the same field whichever of the two the controller calls.
    QCoro::Task<IslandBuilding> createBuildingV2(IslandBuildingPlacement p, SceneMutationContextPtr) override
    {
        return createBuilding(std::move(p));
    }
    QCoro::Task<IslandDecoration> createDecoration(IslandDecorationPlacement p) override
    {
        decorationPlacement = p;
        co_return IslandDecoration{};
    }
    QCoro::Task<IslandDecoration> createDecorationV2(IslandDecorationPlacement p, SceneMutationContextPtr) override
    {
        return createDecoration(std::move(p));
    }
    QCoro::Task<IslandBuilding> updateBuilding(IslandBuildingUpdate u) override
    {
        buildingUpdate = u;
        co_return IslandBuilding{};
    }
    QCoro::Task<IslandBuilding> updateBuildingV2(IslandBuildingUpdate u, SceneMutationContextPtr) override
    {
        return updateBuilding(std::move(u));
    }
    QCoro::Task<IslandDecoration> updateDecoration(IslandDecorationUpdate u) override
    {
        decorationUpdate = u;
        co_return IslandDecoration{};
    }
    QCoro::Task<IslandDecoration> updateDecorationV2(IslandDecorationUpdate u, SceneMutationContextPtr) override
    {
        return updateDecoration(std::move(u));
    }
};

// Records voice-room writes like the repository above, and can also be told to fail. The two
// failure switches stay on until a test clears them.
class RecordingVoiceRoomsRepository final : public VoiceRoomsRepository {
public:
    std::optional<VoiceRoomPlacement> placement;
    std::optional<VoiceRoomUpdate> update;
    // Read by `createVoiceRoom()` and `enterRoom()`; updates and leaves go through even while it
    // is set.
    std::optional<ApiFailure> refusal; // of entries and creations
    bool brokenEntry = false; // an error that is no ApiFailure
    // A list and not a single value, so a second leave of the same room would show up as an extra
    // entry.
    QStringList leaves;

    static VoiceRoom room(const QString &id)
    {
        VoiceRoom r;
        r.id = id;
        r.islandId = kIsland;
        return r;
    }
    // `SetUp()` loads this page, which makes "vr_1" the known room that the tests enter, leave and
    // update.
    QCoro::Task<VoiceRoomList> fetchVoiceRoomsPage(QString, std::optional<QString>) override
    {
        co_return VoiceRoomList{{room(QStringLiteral("vr_1"))}, std::nullopt};
    }
    QCoro::Task<VoiceRoom> fetchVoiceRoom(QString id) override { co_return room(id); }
    QCoro::Task<VoiceRoom> createVoiceRoom(VoiceRoomPlacement p) override
    {
        // Stored before the refusal is thrown, so a refused creation still leaves its request
        // here.
        placement = p;
        if (refusal)
            throw *refusal;
        co_return room(QStringLiteral("vr_new"));
    }
    QCoro::Task<VoiceRoom> updateVoiceRoom(VoiceRoomUpdate u) override
    {
        update = u;
        co_return room(u.voiceRoomId);
    }
    // Forwards to the plain creation, so `refusal` applies on this path as well.
    QCoro::Task<VoiceRoom> createVoiceRoomVisual(VoiceRoomPlacement p, SceneMutationContextPtr) override
    {
        return createVoiceRoom(std::move(p));
    }
    QCoro::Task<VoiceRoom> updateVoiceRoomVisual(VoiceRoomUpdate u, SceneMutationContextPtr) override
    {
        return updateVoiceRoom(std::move(u));
    }
    QCoro::Task<VoiceRoomEntryResult> enterRoom(QString, QString attemptId, std::optional<QString>, QString id) override
    {
        // The refusal is tested first, so `brokenEntry` has an effect only once `refusal` has been
        // cleared. Both throws happen inside a coroutine and surface where the task is awaited.
        if (refusal)
            throw *refusal;
        if (brokenEntry)
            throw std::runtime_error("broken");
        // The grant has to be complete enough for the voice runtime to connect with it. The
        // conference room name is derived from the id: "vr_1" becomes "isl-vr_1".
        VoiceRoomTokenGrant grant;
        grant.token = {VoiceRoomTokenMode::livekit, QStringLiteral("wss://voice.vantrel.test"), QStringLiteral("isl-") + id,
                       QStringLiteral("mem_1"), true};
        grant.accessToken = QStringLiteral("lk-token");
        // The attempt id is handed back unchanged, so the answer belongs to the entry that asked
        // for it.
        co_return VoiceRoomEntryResult{room(id), attemptId, grant, {true, std::nullopt}};
    }
    QCoro::Task<VoiceRoomLeaveResult> leaveWithOutcome(QString id, std::optional<QString>) override
    {
        leaves << id;
        co_return VoiceRoomLeaveResult{room(id), std::nullopt, true};
    }
    QCoro::Task<VoiceRoomTokenGrant> requestTokenGrant(QString, QString) override { co_return VoiceRoomTokenGrant{}; }
    QCoro::Task<VoiceRoom> join(QString id, std::optional<QString>) override { co_return room(id); }
    QCoro::Task<VoiceRoom> moveParticipant(QString, QString, QString id, QString) override { co_return room(id); }
    QCoro::Task<VoiceRoomGlobalMuteResult> setGlobalMute(QString, QString, bool, QString) override
    {
        co_return VoiceRoomGlobalMuteResult{};
    }
};

// The voice rooms of the island on a voice runtime of their own (an in-process conference).
std::shared_ptr<VoiceRoomsController> voiceRoomsOver(std::shared_ptr<VoiceRoomsRepository> repository,
                                                     std::shared_ptr<SceneMutationCoordinator> sceneMutations = nullptr)
{
    // One scheduler serves the conference, the runtime and the controller, so their queued work
    // runs in one order.
    const auto scheduler = std::make_shared<async::QtScheduler>();
    LiveKitVoiceRuntime::Dependencies voice;
    voice.scheduler = scheduler;
    voice.platform = std::make_shared<InProcessConference>(scheduler, std::make_shared<FixedConferenceHardware>());
    VoiceRoomsController::Dependencies dependencies;
    dependencies.islandId = kIsland;
    dependencies.repository = std::move(repository);
    dependencies.runtime = LiveKitVoiceRuntime::create(std::move(voice));
    dependencies.scheduler = scheduler;
    // Null unless the caller passes a coordinator, as with the unloaded controller in the
    // placement test.
    dependencies.sceneMutations = std::move(sceneMutations);
    return std::make_shared<VoiceRoomsController>(std::move(dependencies));
}

// Wraps a shared future in a task, the form `awaitResult` is given throughout this test. The
// future is taken by value so that the coroutine frame keeps it alive during the wait.
QCoro::Task<void> settled(async::SharedFuture<void> future)
{
    co_await future.whenSettled();
}

// The test framework builds a new fixture for each test, so recorded requests and failure switches
// never carry over. Members are initialised in the order they are declared: the repositories and
// coordinators must stay above the controllers that receive them.
class IslandSceneMutationCommandsTest : public ::testing::Test {
protected:
    // The rooms have to be loaded before a voice room can be placed; a controller that skipped
    // this step answers false, as the unloaded case below shows.
    void SetUp() override { awaitResult(settled(voiceRooms->refresh())); }

    // Returns a new object over the same controllers on each call. The temporary lives to the end
    // of the full expression, so a task should be awaited in the expression that creates it, as
    // the tests do.
    [[nodiscard]] IslandSceneMutationCommands commands() const { return {kIsland, visualState, voiceRooms}; }

    // Fills in what all placements share. The building type, the decoration type and the default
    // scale and layer are left out, so a test that needs them has to set them.
    static IslandScenePlacementRequest placement(const char *assetKey)
    {
        IslandScenePlacementRequest request;
        request.asset.assetKey = QString::fromLatin1(assetKey);
        // Differs from the name in the voice-room configuration, so the tests can tell which of
        // the two was sent.
        request.asset.name = QStringLiteral("小屋");
        // The coordinates differ, so swapping x and y would fail the checks.
        request.point = {0.25, 0.75};
        request.rotation = 180;
        // Scene version 5 and plan revision 8, the values that `publishedCoordinator` reports.
        request.publicationSource = ScenePublicationSource{5, 8};
        return request;
    }

    std::shared_ptr<RecordingVisualStateRepository> visualRepository = std::make_shared<RecordingVisualStateRepository>();
    std::shared_ptr<RecordingVoiceRoomsRepository> voiceRepository = std::make_shared<RecordingVoiceRoomsRepository>();
    // An island on the versioned scene pipeline at scene version 5.
    std::shared_ptr<SceneMutationCoordinator> coordinator = std::make_shared<SceneMutationCoordinator>(
        [] {
            // A new bundle is built on each call. It has no `sceneWorld`, so there is no plan
            // revision on this side.
            auto bundle = std::make_shared<SceneBundle>();
            bundle->island = SceneIsland{kIsland, QStringLiteral("岛"), 5};
            bundle->sceneChangePipelineVersion = 2;
            return SceneBundlePtr(bundle);
        },
        []() -> QCoro::Task<bool> { co_return true; }, QStringLiteral("epoch:0"));
    std::shared_ptr<IslandVisualStateController> visualState = std::make_shared<IslandVisualStateController>(
        kIsland, visualRepository, coordinator, []() -> QCoro::Task<void> { co_return; });
    // The voice rooms' scene writes meet a published scene-world plan at revision 8.
    std::shared_ptr<SceneMutationCoordinator> publishedCoordinator = std::make_shared<SceneMutationCoordinator>(
        [] {
            auto bundle = std::make_shared<SceneBundle>();
            bundle->island = SceneIsland{kIsland, QStringLiteral("岛"), 5};
            bundle->sceneChangePipelineVersion = 2;
            // The plan revision is the only field set; together with scene version 5 above it
            // matches the source {5, 8} that the voice-room writes carry.
            SceneWorldProjection::Fields fields;
            fields.planRevision = 8;
            bundle->sceneWorld = std::make_shared<const SceneWorldProjection>(std::move(fields));
            return SceneBundlePtr(bundle);
        },
        []() -> QCoro::Task<bool> { co_return true; }, QStringLiteral("epoch:0"));
    // Must stay below `publishedCoordinator`, which it is built with.
    std::shared_ptr<VoiceRoomsController> voiceRooms = voiceRoomsOver(voiceRepository, publishedCoordinator);
};

TEST_F(IslandSceneMutationCommandsTest, AWrongPasswordIsThrownOnceAndOnlyForItsRoom)
{
    voiceRepository->refusal = ApiFailure(ApiFailureKind::forbidden, QStringLiteral("VOICE_ROOM_INVALID_PASSWORD"),
                                          QStringLiteral("语音房密码不正确，请检查后重试。"));
    // Caught by hand and not with a throw macro, because the code and the message of the failure
    // are checked too.
    try {
        (void)awaitResult(commands().enterVoiceRoom(QStringLiteral("vr_1"), QStringLiteral("sun")));
        // Without this line the test would pass when nothing is thrown.
        ADD_FAILURE() << "not thrown";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "VOICE_ROOM_INVALID_PASSWORD");
        EXPECT_EQ(failure.message(), "语音房密码不正确，请检查后重试。");
    }
    // A failure that is not the service refusing this room's entry stays in the state only.
    voiceRepository->refusal.reset();
    voiceRepository->brokenEntry = true;
    // The runtime error is no `ApiFailure`, so the command answers false and does not throw.
    EXPECT_FALSE(awaitResult(commands().enterVoiceRoom(QStringLiteral("vr_1"), QStringLiteral("sun"))));
    ASSERT_TRUE(voiceRooms->state().actionFailure);
    // The code is no longer the password one, so the new failure has replaced the one recorded by
    // the first entry.
    EXPECT_EQ(voiceRooms->state().actionFailure->code(), "VOICE_RUNTIME_CONNECT_FAILED");
}

TEST_F(IslandSceneMutationCommandsTest, EntersAndLeavesThroughTheVoiceRooms)
{
    EXPECT_TRUE(awaitResult(commands().enterVoiceRoom(QStringLiteral("vr_1"), std::nullopt)));
    EXPECT_EQ(voiceRooms->state().runtimeRoomId, "vr_1");
    // The command's own answer is not used; the two checks below look at the request sent and at
    // the state left behind.
    awaitResult(commands().leaveVoiceRoom(QStringLiteral("vr_1")));
    // Comparing the whole list also rules out a second leave request.
    EXPECT_EQ(voiceRepository->leaves, QStringList{"vr_1"});
    EXPECT_EQ(voiceRooms->state().runtimeRoomId, std::nullopt);
}

TEST_F(IslandSceneMutationCommandsTest, VoiceRoomPlacementsByAssetKey)
{
    // The name, capacity and password come from this configuration, while the asset key, point and
    // rotation come from the placement request.
    const IslandSceneVoiceRoomConfig config{.name = QStringLiteral("夜谈"), .capacity = 6, .password = QStringLiteral("moon")};
    EXPECT_TRUE(awaitResult(commands().placeVoiceRoom(placement("voice-room-screening"), config)));
    ASSERT_TRUE(voiceRepository->placement);
    // This refers to the value inside the repository's field. The next placement overwrites it, so
    // `sent` must not be used for the first request after that; the later check reads the field
    // again.
    const VoiceRoomPlacement &sent = *voiceRepository->placement;
    // The purpose is derived from the asset key: "voice-room-screening" gives screening and,
    // further down, "voice-room-basic" gives voice.
    EXPECT_EQ(sent.purpose, VoiceRoomPurpose::screening);
    EXPECT_EQ(sent.islandId, kIsland);
    EXPECT_EQ(sent.assetKey, "voice-room-screening");
    EXPECT_EQ(sent.position, (VoiceRoomPosition{0.25, 0.75}));
    EXPECT_EQ(sent.rotation, 180);
    EXPECT_EQ(sent.name, "夜谈");
    EXPECT_EQ(sent.capacity, 6);
    EXPECT_EQ(sent.password, "moon");
    EXPECT_EQ(sent.publicationSource, (ScenePublicationSource{5, 8}));

    EXPECT_TRUE(awaitResult(commands().placeVoiceRoom(placement("voice-room-basic"), config)));
    EXPECT_EQ(voiceRepository->placement->purpose, VoiceRoomPurpose::voice);

    // The message is a plain "x", so the text expected below can only come from the code.
    voiceRepository->refusal = ApiFailure(ApiFailureKind::unknown, QStringLiteral("VOICE_ROOM_PLACEMENT_CONFLICT"),
                                          QStringLiteral("x"));
    try {
        (void)awaitResult(commands().placeVoiceRoom(placement("voice-room-basic"), config));
        ADD_FAILURE() << "not thrown";
    } catch (const ScenePlacementFailure &failure) {
        EXPECT_EQ(failure.message(), "这个位置已经有物件，请换个位置。");
        // `what()` puts the type name before the text, so `message()` is the one to show to users.
        EXPECT_STREQ(failure.what(), "ScenePlacementFailure: 这个位置已经有物件，请换个位置。");
    }

    // Refused before the rooms are loaded, with no failure recorded: plain false.
    auto unloaded = voiceRoomsOver(voiceRepository);
    // The repository is still set to refuse, so a request that reached it would end in a
    // `ScenePlacementFailure`. The plain false shows that the command stopped earlier.
    EXPECT_FALSE(awaitResult(IslandSceneMutationCommands(kIsland, visualState, unloaded)
                                 .placeVoiceRoom(placement("voice-room-basic"), config)));
}

// The kind picks the repository and the request type. A building carries its scene version and
// plan revision as two separate values, while decorations and voice rooms carry one publication
// source that needs both.
TEST_F(IslandSceneMutationCommandsTest, UpdatesGoToThePathOfTheirKind)
{
    IslandSceneObjectUpdate building{.kind = SceneObjectKind::building, .id = QStringLiteral("bld_1")};
    building.position = IslandSceneGridPoint{0.5, 0.25};
    // Width 2 and height 3 differ, so exchanged sides would be noticed.
    building.size = SceneRawBuildingSize::tryCreate(2, 3);
    building.locked = true;
    building.sourceSceneVersion = 5; // no plan revision
    EXPECT_TRUE(awaitResult(commands().updateObject(building)));
    ASSERT_TRUE(visualRepository->buildingUpdate);
    EXPECT_EQ(visualRepository->buildingUpdate->buildingId, "bld_1");
    EXPECT_EQ(visualRepository->buildingUpdate->position, (IslandVisualPoint{0.5, 0.25}));
    EXPECT_EQ(visualRepository->buildingUpdate->size, (IslandVisualSize{2, 3}));
    EXPECT_EQ(visualRepository->buildingUpdate->isLocked, true);
    EXPECT_EQ(visualRepository->buildingUpdate->sourceSceneVersion, 5);
    // A building keeps the scene version it was given even when the plan revision is absent.
    EXPECT_EQ(visualRepository->buildingUpdate->sourcePlanRevision, std::nullopt);

    // Furniture is written as a decoration; one source value alone makes no publication source.
    IslandSceneObjectUpdate furniture{.kind = SceneObjectKind::furniture, .id = QStringLiteral("fur_1")};
    furniture.assetKey = QStringLiteral("lamp-2");
    furniture.scale = 1.5;
    furniture.layer = 2;
    // Only the plan revision is set, without a scene version, so the pair cannot be formed and the
    // check below expects no publication source.
    furniture.sourcePlanRevision = 4;
    EXPECT_TRUE(awaitResult(commands().updateObject(furniture)));
    ASSERT_TRUE(visualRepository->decorationUpdate);
    EXPECT_EQ(visualRepository->decorationUpdate->decorationId, "fur_1");
    EXPECT_EQ(visualRepository->decorationUpdate->assetKey, "lamp-2");
    EXPECT_EQ(visualRepository->decorationUpdate->scale, 1.5);
    EXPECT_EQ(visualRepository->decorationUpdate->layer, 2);
    EXPECT_EQ(visualRepository->decorationUpdate->publicationSource, std::nullopt);

    // Both halves are set in this update, so they are joined into the source {5, 8}.
    IslandSceneObjectUpdate room{.kind = SceneObjectKind::voiceRoom, .id = QStringLiteral("vr_1")};
    room.position = IslandSceneGridPoint{0.1, 0.2};
    room.rotation = 90;
    room.sourceSceneVersion = 5;
    room.sourcePlanRevision = 8;
    EXPECT_TRUE(awaitResult(commands().updateObject(room)));
    ASSERT_TRUE(voiceRepository->update);
    EXPECT_EQ(voiceRepository->update->voiceRoomId, "vr_1");
    EXPECT_EQ(voiceRepository->update->position, (VoiceRoomPosition{0.1, 0.2}));
    EXPECT_EQ(voiceRepository->update->rotation, 90);
    EXPECT_EQ(voiceRepository->update->publicationSource, (ScenePublicationSource{5, 8}));
    // Fields that the update did not set stay empty in the request; they are not filled in from
    // the loaded room.
    EXPECT_EQ(voiceRepository->update->name, std::nullopt);
    EXPECT_EQ(voiceRepository->update->capacity, std::nullopt);

    IslandSceneVoiceRoom sceneRoom;
    sceneRoom.id = QStringLiteral("vr_1");
    // This path edits the room's settings. With no position given, the request carries neither a
    // place, a rotation nor a publication source.
    EXPECT_TRUE(awaitResult(commands().updateVoiceRoom(sceneRoom, {.name = QStringLiteral("新名"), .capacity = 12,
                                                                   .position = std::nullopt})));
    // The repository replaces its record with each update, so the empty fields below belong to
    // this request and the move before it has left nothing behind.
    EXPECT_EQ(voiceRepository->update->name, "新名");
    EXPECT_EQ(voiceRepository->update->capacity, 12);
    EXPECT_EQ(voiceRepository->update->position, std::nullopt);
    EXPECT_EQ(voiceRepository->update->rotation, std::nullopt);
    EXPECT_EQ(voiceRepository->update->publicationSource, std::nullopt);
}

TEST_F(IslandSceneMutationCommandsTest, PlacementsNeedTheirTypeAndDecorationsStandUpright)
{
    // The asset has a key and a name but no type yet, so neither a building nor a decoration can
    // be made from it.
    IslandScenePlacementRequest request = placement("tree-1");
    // The scene behind `visualState` has no plan, so the source with plan revision 8 is removed
    // for these placements.
    request.publicationSource.reset();
    EXPECT_FALSE(awaitResult(commands().placeBuilding(request)));
    EXPECT_FALSE(awaitResult(commands().placeDecoration(request)));
    // Both commands gave up before they reached the repository.
    EXPECT_FALSE(visualRepository->buildingPlacement || visualRepository->decorationPlacement);

    request.asset.decorationType = QStringLiteral("TREE");
    request.asset.defaultScale = 0.8;
    request.asset.defaultLayer = 3;
    EXPECT_TRUE(awaitResult(commands().placeDecoration(request)));
    ASSERT_TRUE(visualRepository->decorationPlacement);
    EXPECT_EQ(visualRepository->decorationPlacement->type, "TREE");
    // The request still asks for 180 degrees, but a decoration is sent with 0; the building placed
    // from the same request below keeps its 180.
    EXPECT_EQ(visualRepository->decorationPlacement->rotation, 0.0);
    // Scale and layer come from the asset's defaults, as the request itself sets neither.
    EXPECT_EQ(visualRepository->decorationPlacement->scale, 0.8);
    EXPECT_EQ(visualRepository->decorationPlacement->layer, 3);

    // The asset now has both types. The command called decides which one is used, so the
    // decoration type does not get in the way of the building.
    request.asset.buildingType = QStringLiteral("CAFE");
    request.asset.width = 2;
    request.asset.height = 1.5;
    EXPECT_TRUE(awaitResult(commands().placeBuilding(request)));
    ASSERT_TRUE(visualRepository->buildingPlacement);
    EXPECT_EQ(visualRepository->buildingPlacement->type, "CAFE");
    EXPECT_EQ(visualRepository->buildingPlacement->name, "小屋");
    EXPECT_EQ(visualRepository->buildingPlacement->rotation, 180);
    // The size is taken from the asset's width and height, and a fraction such as 1.5 is kept.
    EXPECT_EQ(visualRepository->buildingPlacement->size, (IslandVisualSize{2, 1.5}));
}

// The order of the rules matters because one failure can fit several. The first row is forbidden
// by kind, yet its conflict code decides the text.
TEST(VoiceRoomPlacementFailureText, FirstMatchWins)
{
    // The rows pair a kind with a code and a message so that rules compete. A server failure whose
    // message names "assetKey" still gets the server text. "Unknown AssetKey." and "assetkey
    // missing" both give the asset text, so letter case does not count. The same word under
    // VOICE_ROOM_NAME_TOO_LONG gives the settings text, and under INVALID_VOICE_ROOM_DATA the
    // general one.
    const struct {
        ApiFailureKind kind;
        const char *code;
        const char *message;
        const char *text;
    } cases[] = {
        {ApiFailureKind::forbidden, "VOICE_ROOM_PLACEMENT_CONFLICT", "x", "这个位置已经有物件，请换个位置。"},
        {ApiFailureKind::unknown, "VOICE_ROOM_FORBIDDEN", "x", "当前账号没有编辑语音房的权限。"},
        {ApiFailureKind::forbidden, "ISLAND_PERMISSION_REQUIRED", "x", "当前账号没有编辑语音房的权限。"},
        {ApiFailureKind::offline, "NETWORK_ERROR", "x", "暂时连接不到服务器，放置失败。"},
        {ApiFailureKind::rateLimited, "RATE_LIMITED", "x", "操作太频繁，请稍后重试。"},
        {ApiFailureKind::server, "VALIDATION_ERROR", "assetKey", "服务器暂时无法创建语音房，请稍后重试。"},
        {ApiFailureKind::validation, "VALIDATION_ERROR", "Unknown AssetKey.", "这个语音房素材暂时不可用，请刷新或稍后重试。"},
        {ApiFailureKind::unknown, "VALIDATION_ERROR", "assetkey missing", "这个语音房素材暂时不可用，请刷新或稍后重试。"},
        {ApiFailureKind::validation, "VALIDATION_ERROR", "capacity must be 2..50.", "语音房设置不符合要求，请检查名称、容量和放置位置。"},
        {ApiFailureKind::validation, "VOICE_ROOM_NAME_TOO_LONG", "assetKey", "语音房设置不符合要求，请检查名称、容量和放置位置。"},
        {ApiFailureKind::unknown, "VOICE_ROOM_LIMIT_REACHED", "x", "语音房没有放置成功，请换个位置或稍后重试。"},
        {ApiFailureKind::invalidResponse, "INVALID_VOICE_ROOM_DATA", "assetKey", "语音房没有放置成功，请换个位置或稍后重试。"},
    };
    for (const auto &c : cases) {
        // Several rows share a code, so the trace narrows a failure down to a group of rows and
        // the expected text tells them apart.
        SCOPED_TRACE(c.code);
        // The texts are decoded as UTF-8, since the expected ones are Chinese; the codes are plain
        // ASCII, for which Latin-1 is enough.
        const ApiFailure failure(c.kind, QString::fromLatin1(c.code), QString::fromUtf8(c.message));
        EXPECT_EQ(voiceRoomPlacementFailureText(failure), QString::fromUtf8(c.text));
    }
}

} // namespace
