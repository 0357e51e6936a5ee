// One voice-rooms controller per island, read when built and read afresh (from the loading state)
// when the signed-in principal changes; an island let go while the client runs leaves its room.

#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "scripted_voice_rooms_repository.h"

#include <gtest/gtest.h>

namespace {

TEST(VoiceRoomsProviders, OneControllerPerIslandReadAfreshForANewPrincipal)
{
    async::VirtualScheduler scheduler;
    {
        auto repository = std::make_shared<vantrel::test::ScriptedVoiceRoomsRepository>();
        providers::ProviderContainer container(
            scheduler, {async::overrideScheduler(scheduler),
                        voiceRoomsRepositoryProvider.overrideWith(
                            [repository](providers::Ref &) -> std::shared_ptr<VoiceRoomsRepository> { return repository; })});
        const auto held = container.keepAlive(voiceRoomsControllerProvider(QStringLiteral("isl_1")));
        const auto controller = container.read(voiceRoomsControllerProvider(QStringLiteral("isl_1")));
        EXPECT_EQ(container.read(voiceRoomsControllerProvider(QStringLiteral("isl_1"))), controller);
        EXPECT_EQ(repository->listReads, QStringList{"isl_1"}) << "read when built";
        EXPECT_EQ(controller->state().status, VoiceRoomsStatus::ready);
        EXPECT_EQ(controller->state().rooms.first().id, "vr_a");

        const auto other = container.keepAlive(voiceRoomsControllerProvider(QStringLiteral("isl_2")));
        EXPECT_NE(container.read(voiceRoomsControllerProvider(QStringLiteral("isl_2"))), controller);

        bumpSceneMutationSessionEpoch(container);
        scheduler.advance(async::Millis(0));
        EXPECT_EQ(container.read(voiceRoomsControllerProvider(QStringLiteral("isl_1"))), controller);
        EXPECT_EQ(repository->listReads.count(QStringLiteral("isl_1")), 2) << "read afresh for the new principal";
        EXPECT_EQ(controller->state().status, VoiceRoomsStatus::ready);
    }
    // Disposing the container starts the voice runtime's clean-up, which ends in virtual time.
    scheduler.runAll();
}

// The member is in a room of the island (a mock grant: no conference) when the island is let go:
// while the client runs its room is left at the service; a client that closes keeps the entry.
TEST(VoiceRoomsProviders, AnIslandLetGoLeavesItsRoomAndAClosingClientKeepsIt)
{
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "the client closes" : "the island is let go");
        async::VirtualScheduler scheduler;
        auto repository = std::make_shared<vantrel::test::ScriptedVoiceRoomsRepository>();
        repository->mode = VoiceRoomTokenMode::mock;
        QString attempt;
        {
            providers::ProviderContainer container(
                scheduler, {async::overrideScheduler(scheduler),
                            voiceRoomsRepositoryProvider.overrideWith(
                                [repository](providers::Ref &) -> std::shared_ptr<VoiceRoomsRepository> { return repository; })});
            std::optional<async::Subscription> held = container.keepAlive(voiceRoomsControllerProvider(QStringLiteral("isl_1")));
            const auto controller = container.read(voiceRoomsControllerProvider(QStringLiteral("isl_1")));
            bool entered = false;
            auto entering = [](QCoro::Task<bool> task, bool &entered) -> QCoro::Task<void> {
                entered = co_await std::move(task);
            }(controller->enterRoom(QStringLiteral("vr_a")), entered);
            scheduler.advance(async::Millis(100));
            ASSERT_TRUE(entered);
            attempt = controller->state().entryAttemptId.value_or(QString());
            repository->calls.clear();
            if (!closing) {
                held.reset();
                scheduler.advance(async::Millis(100));
                EXPECT_TRUE(controller->isDisposed());
            }
        }
        scheduler.runAll();
        EXPECT_EQ(repository->calls, closing ? QStringList{} : QStringList{QStringLiteral("leave vr_a ") + attempt});
    }
}

} // namespace
