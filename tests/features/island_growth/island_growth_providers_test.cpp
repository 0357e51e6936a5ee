// The growth data source is rebuilt, with nothing remembered, when the signed-in principal
// changes; a reader coming back to an island's lingering controller gets a stale profile
// refreshed, a fresh one is not read again.

#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_client_provider.h"
#include "core/network/vantrel_api_client.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_growth/island_growth_providers.h"

#include <gtest/gtest.h>

namespace {

// Storage of a signed-out user: reads give no token and saves are dropped, so the providers can be
// built without touching real storage.
class NoTokens final : public AuthTokenStorage {
public:
    QCoro::Task<std::optional<QString>> readAccessToken() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> readRefreshToken() override { co_return std::nullopt; }
    QCoro::Task<void> saveAccessToken(QString) override { co_return; }
    QCoro::Task<void> saveHostedSession(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> clearAccessToken() override { co_return; }
};

TEST(IslandGrowthProviders, APrincipalChangeBuildsANewDataSource)
{
    // Declared before the client and the container, which both use it, so it is destroyed after
    // them.
    async::VirtualScheduler scheduler;
    // The scheduler lives on the stack, so the shared pointer gets a deleter that does nothing;
    // the default one would delete a local variable.
    auto api = std::make_shared<VantrelApiClient>(AppConfig::fromSettings(AppConfigSettings::localService(1)),
                                                  std::shared_ptr<async::Scheduler>(&scheduler, [](auto *) {}));
    providers::ProviderContainer container(
        scheduler, {async::overrideScheduler(scheduler),
                    apiClientProvider.overrideWith([api](providers::Ref &) { return api; }),
                    authTokenStorageProvider.overrideWith([](providers::Ref &) -> std::shared_ptr<AuthTokenStorage> {
                        return std::make_shared<NoTokens>();
                    })});
    // Holding the first source and reader keeps them alive, so a rebuilt object cannot land on the
    // same address and the later inequality checks mean something.
    const auto first = container.read<std::shared_ptr<IslandGrowthRemoteDataSource>>(islandGrowthRemoteDataSourceProvider);
    const auto reader = container.read<std::shared_ptr<IslandGrowthReader>>(islandGrowthRepositoryProvider);
    ASSERT_TRUE(reader);
    // Without a principal change a second read gives the same instance.
    EXPECT_EQ(container.read<std::shared_ptr<IslandGrowthRemoteDataSource>>(islandGrowthRemoteDataSourceProvider), first);

    // The epoch is what the data source follows here; raising it stands for another principal
    // signing in.
    bumpSceneMutationSessionEpoch(container);
    // Moves no time, but lets work due at this moment run before the providers are read again.
    scheduler.advance(async::Millis(0));
    EXPECT_NE(container.read<std::shared_ptr<IslandGrowthRemoteDataSource>>(islandGrowthRemoteDataSourceProvider), first);
    // The repository has to be rebuilt as well, otherwise it would go on using the former data
    // source.
    EXPECT_NE(container.read<std::shared_ptr<IslandGrowthReader>>(islandGrowthRepositoryProvider), reader);
}

// Replaces the network reader and counts fetches, so a test can tell a refresh from a reuse of the
// profile held.
class CountingGrowthReader final : public IslandGrowthReader {
public:
    QCoro::Task<IslandGrowthProfile> fetchGrowth(QString) override
    {
        ++reads;
        co_return IslandGrowthProfile{};
    }
    int reads = 0;
};

TEST(IslandGrowthProviders, AReturnWithinTheLingerRefreshesOnlyAStaleProfile)
{
    using namespace std::chrono_literals;
    async::VirtualScheduler scheduler;
    auto reader = std::make_shared<CountingGrowthReader>();
    providers::ProviderContainer container(
        scheduler, {async::overrideScheduler(scheduler),
                    islandGrowthRepositoryProvider.overrideWith(
                        [reader](providers::Ref &) -> std::shared_ptr<IslandGrowthReader> { return reader; })});
    const auto island = islandGrowthControllerProvider(QStringLiteral("isl_1"));
    // Kept in an optional so that reset() ends the subscription, as a view leaving the island
    // would, and a later assignment starts a new one.
    std::optional<providers::ProviderSubscription> watching =
        container.listen<std::shared_ptr<IslandGrowthController>>(island, [](std::shared_ptr<IslandGrowthController> &) {});
    // The first fetch has happened once the pending microtasks have run; the profile's age counts
    // from here.
    scheduler.runMicrotasks();
    ASSERT_EQ(reader->reads, 1);

    // Left and back within 15 minutes: the profile is fresh.
    watching.reset();
    // The profile is 5 minutes old on return, under the 15 minute limit, so the count must stay at
    // 1.
    scheduler.advance(5min);
    watching = container.listen<std::shared_ptr<IslandGrowthController>>(island, [](std::shared_ptr<IslandGrowthController> &) {});
    scheduler.runMicrotasks();
    EXPECT_EQ(reader->reads, 1);

    // Watched for 8 minutes more, left and back 4 minutes later: the 17 minutes old profile is
    // read again, by the same lingering controller.
    const auto lingering = container.read(island);
    // Age is now 5 + 8 = 13 minutes. Time passing while the profile is watched does not refresh it
    // by itself.
    scheduler.advance(8min);
    watching.reset();
    // 13 + 4 = 17 minutes, past the limit, though only 4 of them were spent away.
    scheduler.advance(4min);
    // Proves the controller outlived the gap. A new controller would fetch anyway, and the count
    // of 2 would then say nothing about refreshing.
    ASSERT_EQ(container.read(island), lingering);
    // Listening again is the step that triggers the refresh.
    watching = container.listen<std::shared_ptr<IslandGrowthController>>(island, [](std::shared_ptr<IslandGrowthController> &) {});
    scheduler.runMicrotasks();
    EXPECT_EQ(reader->reads, 2);
}

} // namespace
