// The co-presence provider follows the session identity: a signed-in user starts the session, a
// sign-out stops it.
#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/config/app_config_settings.h"
#include "core/session/callback_session_credential_reader.h"
#include "core/session/session_runtime_provider.h"
#include "features/island_presence/controllers/island_co_presence_controller_provider.h"

#include <gtest/gtest.h>

namespace {

TEST(IslandCoPresenceProvider, FollowsTheSessionIdentity)
{
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container(
        scheduler,
        {async::overrideScheduler(scheduler), overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(1)))});
    const auto key = islandCoPresenceControllerProvider(QStringLiteral("isl_1"));
    // Held in a local until the test ends, so the controller read below is the one that later sees
    // both the sign-in and the sign-out.
    auto keep = container.keepAlive(key);
    auto controller = container.read(key);
    // Reading the provider starts nothing by itself: with no identity published yet, the
    // controller rests at stopped.
    EXPECT_EQ(controller->state().status, IslandCoPresenceStatus::stopped);

    auto runtime = container.read(sessionRuntimeProvider.handle());
    // A session whose token read answers nothing: the start ends without a socket.
    auto binding = runtime->bind(std::make_shared<CallbackSessionCredentialReader>(
        []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }));
    // The identity is published before the microtasks run, and the checks wait until after them,
    // because the reaction to it is queued on the virtual scheduler.
    binding->publish(SessionIdentity::active(QStringLiteral("usr_me")));
    scheduler.runMicrotasks();
    // The user id is kept in the state even though the start fails, so the failure can still be
    // tied to usr_me.
    EXPECT_EQ(controller->state().selfUserId, QStringLiteral("usr_me"));
    EXPECT_EQ(controller->state().status, IslandCoPresenceStatus::failed);
    EXPECT_EQ(controller->state().failureCode, QStringLiteral("SESSION_AUTH_UNAVAILABLE"));

    // Signing out must also clear a failed start: the status goes from failed to stopped.
    binding->publish(SessionIdentity::signedOut());
    scheduler.runMicrotasks();
    EXPECT_EQ(controller->state().status, IslandCoPresenceStatus::stopped);
}

} // namespace
