// The container's native host: made with the REST client's lease clock, its agents started beside
// the executable, and closed with the container, the agent shut down with it.

#include "features/screen_sharing/runtime/native/screen_native_host_provider.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "features/screen_sharing/native/native_test_support.h"
#include "features/screen_sharing/screen_share_providers.h"

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// Adds nothing to the shared base and gives these tests a suite of their own. The host under test
// is read from a provider container rather than made with makeHost().
class NativeHostProviderTest : public native_test::NativeHostTest {};

TEST_F(NativeHostProviderTest, TheContainersHostRunsAgentsAndClosesThemWithTheContainer)
{
    auto api = std::make_shared<native_test::FakeScreenShareApi>();
    {
        // The container lives in an inner block so that it is disposed before the shutdown is
        // checked. The lease is never closed by a call, so the shutdown has to come from leaving
        // this block.
        providers::ProviderContainer container(
            *_scheduler, {async::overrideScheduler(*_scheduler),
                          screenShareApiProvider.overrideWith(
                              [api](providers::Ref &) -> std::shared_ptr<ScreenShareApi> { return api; })});
        auto host = container.read<std::shared_ptr<ScreenNativeHost>>(screenNativeHostProvider);
        EXPECT_FALSE(host->projectsLeases()) << "the fake REST client has no lease clock";
        auto lease = host->acquire(QStringLiteral("device-1"));
        awaitResult(lease->start(QStringLiteral("device-1"), host->stateDirectory(QStringLiteral("device-1"))));
        // Starting the lease launched exactly one agent, whose launch record is read next.
        ASSERT_EQ(_control.agents().size(), 1u);
        EXPECT_TRUE(QString::fromStdString(parseJson(_control.agent().launchRecord().toStdString()).at("stateDir"))
                        .endsWith(QStringLiteral("screen-share/device-1")));
    }
    // Waits for the request instead of reading the list at once, so a shutdown that arrives a
    // little later still counts.
    EXPECT_FALSE(_control.waitForRequest("agent.shutdown").is_null()) << "disposing the container closes the host";
    expectNothingLeft();
}

} // namespace
