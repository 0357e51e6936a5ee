// One voice-rooms controller per island, read when built and read afresh (from the loading state)
// when the signed-in principal changes.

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

} // namespace
