// The growth data source is rebuilt, with nothing remembered, when the signed-in principal changes.

#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_client_provider.h"
#include "core/network/vantrel_api_client.h"
#include "core/session/session_runtime_provider.h"
#include "core/storage/auth_token_storage.h"
#include "core/storage/auth_token_storage_provider.h"
#include "features/island_growth/island_growth_providers.h"

#include <gtest/gtest.h>

namespace {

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
    async::VirtualScheduler scheduler;
    auto api = std::make_shared<VantrelApiClient>(AppConfig::fromSettings(AppConfigSettings::localService(1)),
                                                  std::shared_ptr<async::Scheduler>(&scheduler, [](auto *) {}));
    providers::ProviderContainer container(
        scheduler, {async::overrideScheduler(scheduler),
                    apiClientProvider.overrideWith([api](providers::Ref &) { return api; }),
                    authTokenStorageProvider.overrideWith([](providers::Ref &) -> std::shared_ptr<AuthTokenStorage> {
                        return std::make_shared<NoTokens>();
                    })});
    const auto first = container.read<std::shared_ptr<IslandGrowthRemoteDataSource>>(islandGrowthRemoteDataSourceProvider);
    const auto reader = container.read<std::shared_ptr<IslandGrowthReader>>(islandGrowthRepositoryProvider);
    ASSERT_TRUE(reader);
    EXPECT_EQ(container.read<std::shared_ptr<IslandGrowthRemoteDataSource>>(islandGrowthRemoteDataSourceProvider), first);

    bumpSceneMutationSessionEpoch(container);
    scheduler.advance(async::Millis(0));
    EXPECT_NE(container.read<std::shared_ptr<IslandGrowthRemoteDataSource>>(islandGrowthRemoteDataSourceProvider), first);
    EXPECT_NE(container.read<std::shared_ptr<IslandGrowthReader>>(islandGrowthRepositoryProvider), reader);
}

} // namespace
