// The voice-rooms controller over a repository whose entries wait for the test's answer: one
// entry at a time, a leave that supersedes an entry, and leaves and changes that fail.

#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "base/async/qt_scheduler.h"
#include "core/livekit/in_process_conference.h"
#include "core/livekit/live_kit_voice_runtime.h"
#include "features/island_scene/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using vantrel::test::awaitResult;

VoiceRoom roomNamed(const QString &id)
{
    VoiceRoom room;
    room.id = id;
    room.islandId = QStringLiteral("isl_1");
    room.name = id;
    room.status = VoiceRoomStatus::active;
    return room;
}

class HeldVoiceRoomsRepository final : public VoiceRoomsRepository {
public:
    struct Entry {
        QString roomId;
        QString attemptId;
        async::SharedPromise<VoiceRoomEntryResult> answer;
    };

    QCoro::Task<VoiceRoomList> fetchVoiceRoomsPage(QString, std::optional<QString>) override
    {
        VoiceRoomList list;
        list.rooms.append(roomNamed(QStringLiteral("a")));
        list.rooms.append(roomNamed(QStringLiteral("b")));
        list.rooms.append(created);
        co_return list;
    }
    QCoro::Task<VoiceRoom> fetchVoiceRoom(QString roomId) override { co_return roomNamed(roomId); }
    QCoro::Task<VoiceRoom> createVoiceRoom(VoiceRoomPlacement) override
    {
        ++creates;
        if (changeFailure)
            throw *changeFailure;
        VoiceRoom room = roomNamed(QStringLiteral("new"));
        created.append(room);
        co_return room; // a copy: co_return of a member's element would move from it

    }
    QCoro::Task<VoiceRoom> updateVoiceRoom(VoiceRoomUpdate update) override
    {
        writes << QStringLiteral("update");
        co_return roomNamed(update.voiceRoomId);
    }
    QCoro::Task<VoiceRoom> createVoiceRoomVisual(VoiceRoomPlacement placement, SceneMutationContextPtr context) override
    {
        writes << QStringLiteral("visual-create@%1").arg(context->sceneVersion());
        return createVoiceRoom(std::move(placement));
    }
    QCoro::Task<VoiceRoom> updateVoiceRoomVisual(VoiceRoomUpdate update, SceneMutationContextPtr context) override
    {
        writes << QStringLiteral("visual-update@%1").arg(context->sceneVersion());
        co_return roomNamed(update.voiceRoomId);
    }
    QCoro::Task<VoiceRoomEntryResult> enterRoom(QString, QString attemptId, std::optional<QString>,
                                                QString roomId) override
    {
        entries.push_back(Entry{roomId, attemptId, {}});
        const auto answer = entries.back().answer.future();
        VoiceRoomEntryResult result = co_await answer;
        co_return result;
    }
    QCoro::Task<VoiceRoomLeaveResult> leaveWithOutcome(QString roomId, std::optional<QString> attemptId) override
    {
        leaves << roomId + u'/' + attemptId.value_or(QStringLiteral("-"));
        if (leaveFailure)
            throw *leaveFailure;
        co_return VoiceRoomLeaveResult{roomNamed(roomId), true};
    }

    void accept(std::size_t index = 0, bool conferencing = false)
    {
        Entry &entry = entries.at(index);
        VoiceRoomEntryResult result;
        result.room = roomNamed(entry.roomId);
        result.entryAttemptId = entry.attemptId;
        result.grant.token = {VoiceRoomTokenMode::mock, std::nullopt, entry.roomId, QStringLiteral("mem_1"), false};
        if (conferencing) {
            result.grant.token = {VoiceRoomTokenMode::livekit, QStringLiteral("wss://voice.vantrel.test"),
                                  QStringLiteral("isl_1-") + entry.roomId, QStringLiteral("mem_1"), true};
            result.grant.accessToken = QStringLiteral("lk-token");
            result.microphonePolicy.allowed = true;
        }
        entry.answer.resolve(result);
    }

    std::deque<Entry> entries;
    QStringList leaves;
    std::optional<ApiFailure> leaveFailure;
    std::optional<ApiFailure> changeFailure;
    QList<VoiceRoom> created; // listed after the two rooms
    QStringList writes;       // the update and scene-write calls, in order
    int creates = 0;
};

class VoiceRoomsControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        awaitResult(settled(controller->refresh()));
        ASSERT_EQ(controller->state().status, VoiceRoomsStatus::ready);
    }
    static QCoro::Task<void> settled(async::SharedFuture<void> future) { co_await future.whenSettled(); }

    std::shared_ptr<HeldVoiceRoomsRepository> repository = std::make_shared<HeldVoiceRoomsRepository>();
    int attempts = 0;
    int hooks = 0;
    std::shared_ptr<VoiceRoomsController> controller = std::make_shared<VoiceRoomsController>(
        QStringLiteral("isl_1"), repository, nullptr, [this]() -> QCoro::Task<void> {
            ++hooks;
            co_return;
        },
        [this] { return QStringLiteral("attempt-%1").arg(++attempts); });
};

TEST_F(VoiceRoomsControllerTest, OneEntryAtATimeAndTheSameRoomJoinsIt)
{
    auto first = controller->enterRoom(QStringLiteral("a"));
    auto second = controller->enterRoom(QStringLiteral("a"));
    auto other = controller->enterRoom(QStringLiteral("b"));
    EXPECT_FALSE(awaitResult(std::move(other)));
    ASSERT_EQ(repository->entries.size(), 1u);
    EXPECT_EQ(controller->state().action, VoiceRoomAction::join);
    EXPECT_EQ(controller->state().mutatingRoomId, "a");

    repository->accept();
    EXPECT_TRUE(awaitResult(std::move(first)));
    EXPECT_TRUE(awaitResult(std::move(second)));
    EXPECT_EQ(controller->state().runtimeRoomId, "a");
    EXPECT_EQ(controller->state().entryAttemptId, "attempt-1");
    EXPECT_EQ(controller->state().participantIdentity(), "mem_1");
    EXPECT_EQ(controller->state().action, VoiceRoomAction::none);
    EXPECT_EQ(hooks, 1) << "an accepted entry refreshes what shows the rooms";
    // In the room already: no second call.
    EXPECT_TRUE(awaitResult(controller->enterRoom(QStringLiteral("a"))));
    EXPECT_EQ(repository->entries.size(), 1u);
}

TEST_F(VoiceRoomsControllerTest, ALeaveDuringTheEntrySupersedesItAndTheServiceForgetsTheAttempt)
{
    auto entering = controller->enterRoom(QStringLiteral("a"));
    awaitResult(controller->leave(QStringLiteral("a")));
    repository->accept();
    EXPECT_FALSE(awaitResult(std::move(entering)));
    EXPECT_EQ(controller->state().runtimeRoomId, std::nullopt);
    // The leave knew no attempt yet; the superseded entry leaves its own.
    EXPECT_EQ(repository->leaves, (QStringList{"a/-", "a/attempt-1"}));
}

TEST_F(VoiceRoomsControllerTest, AFailedLeaveStillForgetsTheRoom)
{
    auto entering = controller->enterRoom(QStringLiteral("a"));
    repository->accept();
    ASSERT_TRUE(awaitResult(std::move(entering)));
    repository->leaveFailure = ApiFailure(ApiFailureKind::server, QStringLiteral("SERVER_ERROR"), QStringLiteral("x"));
    awaitResult(controller->leave(QStringLiteral("a")));
    EXPECT_EQ(repository->leaves, (QStringList{"a/attempt-1"}));
    EXPECT_EQ(controller->state().runtimeRoomId, std::nullopt);
    ASSERT_TRUE(controller->state().actionFailure);
    EXPECT_EQ(controller->state().actionFailure->code(), "SERVER_ERROR");
    EXPECT_EQ(hooks, 1) << "only the entry, not the refused leave, refreshed the scene";
}

TEST_F(VoiceRoomsControllerTest, ARefusedEntryIsRecordedForItsRoomAndClearedByTheNext)
{
    auto entering = controller->enterRoom(QStringLiteral("b"));
    repository->entries.front().answer.reject(std::make_exception_ptr(
        ApiFailure(ApiFailureKind::forbidden, QStringLiteral("VOICE_ROOM_PASSWORD_REQUIRED"), QStringLiteral("x"))));
    EXPECT_FALSE(awaitResult(std::move(entering)));
    EXPECT_EQ(controller->entryFailureRoomId(), "b");
    const auto failure = controller->state().actionFailure;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), "VOICE_ROOM_PASSWORD_REQUIRED");

    auto again = controller->enterRoom(QStringLiteral("b"), QStringLiteral("moon"));
    EXPECT_EQ(controller->entryFailureRoomId(), std::nullopt);
    EXPECT_EQ(controller->state().actionFailure, nullptr);
    repository->accept(1);
    EXPECT_TRUE(awaitResult(std::move(again)));
    controller->dispose();
    EXPECT_EQ(controller->entryFailureRoomId(), std::nullopt);
}

TEST_F(VoiceRoomsControllerTest, ChangesAreRefusedBeforeTheRoomsAreLoadedAndRecordRejections)
{
    VoiceRoomsController unloaded(QStringLiteral("isl_1"), repository);
    EXPECT_FALSE(awaitResult(unloaded.createRoom({})));
    EXPECT_EQ(repository->creates, 0);

    repository->changeFailure =
        ApiFailure(ApiFailureKind::unknown, QStringLiteral("VOICE_ROOM_PLACEMENT_CONFLICT"), QStringLiteral("x"));
    EXPECT_FALSE(awaitResult(controller->createRoom({})));
    ASSERT_TRUE(controller->state().actionFailure);
    EXPECT_EQ(controller->state().actionFailure->code(), "VOICE_ROOM_PLACEMENT_CONFLICT");
    repository->changeFailure.reset();
    EXPECT_TRUE(awaitResult(controller->createRoom({})));
    EXPECT_TRUE(controller->state().room(QStringLiteral("new")));
    EXPECT_EQ(controller->state().actionFailure, nullptr);
}

// Creating a room and moving one are scene writes through the island's pipeline; a rename is a
// plain request; a write confirmed against another scene is refused before anything is sent.
TEST_F(VoiceRoomsControllerTest, SceneWritesTakeTheIslandsPipeline)
{
    VoiceRoomsController plain(QStringLiteral("isl_1"), repository);
    awaitResult(settled(plain.refresh()));
    VoiceRoomPlacement previewed{.islandId = QStringLiteral("isl_1"), .assetKey = QStringLiteral("voice-room-basic")};
    previewed.publicationSource = ScenePublicationSource{5, 0};
    EXPECT_FALSE(awaitResult(plain.createRoom(previewed)));
    ASSERT_TRUE(plain.state().actionFailure);
    EXPECT_EQ(plain.state().actionFailure->code(), "CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED");
    EXPECT_EQ(repository->creates, 0);

    auto coordinator = std::make_shared<SceneMutationCoordinator>(
        [] {
            auto bundle = std::make_shared<SceneBundle>();
            bundle->island = SceneIsland{QStringLiteral("isl_1"), QStringLiteral("岛"), 5};
            bundle->sceneChangePipelineVersion = 2;
            return SceneBundlePtr(bundle);
        },
        []() -> QCoro::Task<bool> { co_return true; }, QStringLiteral("epoch:0"));
    VoiceRoomsController versioned(QStringLiteral("isl_1"), repository, coordinator);
    awaitResult(settled(versioned.refresh()));
    VoiceRoomPlacement placement{.islandId = QStringLiteral("isl_1"), .assetKey = QStringLiteral("voice-room-basic")};
    EXPECT_TRUE(awaitResult(versioned.createRoom(placement)));
    VoiceRoomUpdate rename{.islandId = QStringLiteral("isl_1"), .voiceRoomId = QStringLiteral("a")};
    rename.name = QStringLiteral("新名");
    rename.position = VoiceRoomPosition{0.5, 0.5};
    EXPECT_TRUE(awaitResult(versioned.updateRoom(rename)));
    VoiceRoomUpdate move{.islandId = QStringLiteral("isl_1"), .voiceRoomId = QStringLiteral("a")};
    move.position = VoiceRoomPosition{0.25, 0.5};
    EXPECT_TRUE(awaitResult(versioned.updateRoom(move)));
    EXPECT_EQ(repository->writes, (QStringList{"visual-create@5", "update", "visual-update@5"}));

    move.publicationSource = ScenePublicationSource{4, 0};
    EXPECT_FALSE(awaitResult(versioned.updateRoom(move)));
    ASSERT_TRUE(versioned.state().actionFailure);
    EXPECT_EQ(versioned.state().actionFailure->code(), "SCENE_VERSION_CONFLICT");
    EXPECT_EQ(repository->writes.size(), 3) << "nothing sent for another scene";
}

// With the app's voice runtime: a granted entry joins the conferencing room, a refused join leaves
// the entry again with the runtime's message, and leaving ends the call.
TEST(VoiceRoomsControllerRuntime, AGrantedEntryJoinsTheCallAndARefusedJoinLeavesTheEntry)
{
    const auto scheduler = std::make_shared<async::QtScheduler>();
    const auto conference = std::make_shared<InProcessConference>(scheduler, std::make_shared<FixedConferenceHardware>());
    LiveKitVoiceRuntime::Dependencies dependencies;
    dependencies.scheduler = scheduler;
    dependencies.platform = conference;
    const auto runtime = LiveKitVoiceRuntime::create(std::move(dependencies));
    const auto repository = std::make_shared<HeldVoiceRoomsRepository>();
    int attempts = 0;
    const auto controller = std::make_shared<VoiceRoomsController>(
        QStringLiteral("isl_1"), repository, nullptr, VoiceRoomsController::RefreshHook(),
        [&attempts] { return QStringLiteral("attempt-%1").arg(++attempts); }, runtime);
    awaitResult([](async::SharedFuture<void> loaded) -> QCoro::Task<void> { co_await loaded.whenSettled(); }(controller->refresh()));

    conference->script().connectFailure =
        std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::notAllowed));
    auto refused = controller->enterRoom(QStringLiteral("a"));
    repository->accept(0, true);
    EXPECT_FALSE(awaitResult(std::move(refused)));
    ASSERT_TRUE(controller->state().actionFailure);
    EXPECT_EQ(controller->state().actionFailure->message(), QStringLiteral("语音凭证无效或已过期，请重新加入语音房。"));
    EXPECT_EQ(controller->state().runtimeRoomId, std::nullopt);
    EXPECT_EQ(controller->entryFailureRoomId(), QStringLiteral("a"));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return repository->leaves.contains(QStringLiteral("a/attempt-1")); }));

    auto entered = controller->enterRoom(QStringLiteral("a"));
    repository->accept(1, true);
    EXPECT_TRUE(awaitResult(std::move(entered)));
    EXPECT_EQ(runtime->status().connectionState, VoiceRuntimeConnectionState::connected);
    EXPECT_EQ(runtime->status().roomName, QStringLiteral("isl_1-a"));
    EXPECT_TRUE(runtime->status().micEnabled);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return controller->state().runtimeStatus.isConnected(); }));

    awaitResult(controller->leave(QStringLiteral("a")));
    EXPECT_TRUE(runtime->status().equivalentTo(VoiceRuntimeStatus::idle()));
    EXPECT_EQ(conference->tracksCapturing(), 0);
    controller->dispose();
    awaitResult(runtime->dispose());
}

} // namespace
