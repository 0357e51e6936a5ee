// The voice-rooms controller over a repository whose entries wait for the test's answer: one
// entry at a time, a leave that supersedes an entry, and leaves and changes that fail.

#include "features/voice_rooms/controllers/voice_rooms_controller.h"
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
        co_return VoiceRoomList{{roomNamed(QStringLiteral("a")), roomNamed(QStringLiteral("b"))}, std::nullopt};
    }
    QCoro::Task<VoiceRoom> fetchVoiceRoom(QString roomId) override { co_return roomNamed(roomId); }
    QCoro::Task<VoiceRoom> createVoiceRoom(VoiceRoomPlacement) override
    {
        ++creates;
        if (changeFailure)
            throw *changeFailure;
        co_return roomNamed(QStringLiteral("new"));
    }
    QCoro::Task<VoiceRoom> updateVoiceRoom(VoiceRoomUpdate update) override { co_return roomNamed(update.voiceRoomId); }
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

    void accept(std::size_t index = 0)
    {
        Entry &entry = entries.at(index);
        VoiceRoomEntryResult result;
        result.room = roomNamed(entry.roomId);
        result.entryAttemptId = entry.attemptId;
        result.grant.token = {VoiceRoomTokenMode::mock, std::nullopt, entry.roomId, QStringLiteral("mem_1"), false};
        entry.answer.resolve(result);
    }

    std::deque<Entry> entries;
    QStringList leaves;
    std::optional<ApiFailure> leaveFailure;
    std::optional<ApiFailure> changeFailure;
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
    std::shared_ptr<VoiceRoomsController> controller = std::make_shared<VoiceRoomsController>(
        QStringLiteral("isl_1"), repository, [this] { return QStringLiteral("attempt-%1").arg(++attempts); });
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

} // namespace
