// One voice-rooms controller per island, read when built and read afresh (from the loading state)
// when the signed-in principal changes.

#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/voice_rooms/voice_rooms_providers.h"

#include <gtest/gtest.h>

namespace {

class CountingVoiceRoomsRepository final : public VoiceRoomsRepository {
public:
    QCoro::Task<VoiceRoomList> fetchVoiceRoomsPage(QString islandId, std::optional<QString>) override
    {
        reads << islandId;
        VoiceRoom room;
        room.id = QStringLiteral("vr_") + QString::number(reads.size());
        room.islandId = islandId;
        VoiceRoomList list;
        list.rooms.append(room);
        co_return list;
    }
    QCoro::Task<VoiceRoom> fetchVoiceRoom(QString) override { co_return VoiceRoom{}; }
    QCoro::Task<VoiceRoom> createVoiceRoom(VoiceRoomPlacement) override { co_return VoiceRoom{}; }
    QCoro::Task<VoiceRoom> updateVoiceRoom(VoiceRoomUpdate) override { co_return VoiceRoom{}; }
    QCoro::Task<VoiceRoom> createVoiceRoomVisual(VoiceRoomPlacement, SceneMutationContextPtr) override
    {
        co_return VoiceRoom{};
    }
    QCoro::Task<VoiceRoom> updateVoiceRoomVisual(VoiceRoomUpdate, SceneMutationContextPtr) override
    {
        co_return VoiceRoom{};
    }
    QCoro::Task<VoiceRoomEntryResult> enterRoom(QString, QString, std::optional<QString>, QString) override
    {
        co_return VoiceRoomEntryResult{};
    }
    QCoro::Task<VoiceRoomLeaveResult> leaveWithOutcome(QString, std::optional<QString>) override
    {
        co_return VoiceRoomLeaveResult{};
    }

    QStringList reads;
};

TEST(VoiceRoomsProviders, OneControllerPerIslandReadAfreshForANewPrincipal)
{
    async::VirtualScheduler scheduler;
    auto repository = std::make_shared<CountingVoiceRoomsRepository>();
    providers::ProviderContainer container(
        scheduler, {async::overrideScheduler(scheduler),
                    voiceRoomsRepositoryProvider.overrideWith(
                        [repository](providers::Ref &) -> std::shared_ptr<VoiceRoomsRepository> { return repository; })});
    const auto held = container.keepAlive(voiceRoomsControllerProvider(QStringLiteral("isl_1")));
    const auto controller = container.read(voiceRoomsControllerProvider(QStringLiteral("isl_1")));
    EXPECT_EQ(container.read(voiceRoomsControllerProvider(QStringLiteral("isl_1"))), controller);
    EXPECT_EQ(repository->reads, QStringList{"isl_1"}) << "read when built";
    EXPECT_EQ(controller->state().status, VoiceRoomsStatus::ready);
    EXPECT_EQ(controller->state().rooms.first().id, "vr_1");

    const auto other = container.keepAlive(voiceRoomsControllerProvider(QStringLiteral("isl_2")));
    EXPECT_NE(container.read(voiceRoomsControllerProvider(QStringLiteral("isl_2"))), controller);

    bumpSceneMutationSessionEpoch(container);
    scheduler.advance(async::Millis(0));
    EXPECT_EQ(container.read(voiceRoomsControllerProvider(QStringLiteral("isl_1"))), controller);
    EXPECT_EQ(repository->reads.count(QStringLiteral("isl_1")), 2);
    EXPECT_EQ(controller->state().rooms.first().id.startsWith(u"vr_"), true);
    EXPECT_NE(controller->state().rooms.first().id, "vr_1") << "the new principal's list";
}

} // namespace
