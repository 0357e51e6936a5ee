// The island create against the local service: the real API client, the wire answer decoded,
// and a retried create with the same key answered with the same island.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "core/storage/auth_token_storage.h"
#include "features/default_island/data/http_island_create.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::LocalService;

class SampleTokenStorage final : public AuthTokenStorage {
public:
    QCoro::Task<std::optional<QString>> readAccessToken() override
    {
        co_return QString::fromLatin1(LocalService::sampleToken);
    }
    QCoro::Task<std::optional<QString>> readRefreshToken() override { co_return std::nullopt; }
    QCoro::Task<void> saveAccessToken(QString) override { co_return; }
    QCoro::Task<void> saveHostedSession(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> clearAccessToken() override { co_return; }
};

class DefaultIslandServiceTest : public vantrel::test::LocalServiceTest {};

TEST_F(DefaultIslandServiceTest, ACreateRetriedWithItsKeyMakesOneIsland)
{
    auto scheduler = std::make_shared<async::QtScheduler>();
    auto api = std::make_shared<VantrelApiClient>(
        AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
    const auto create = httpIslandCreate(api, std::make_shared<SampleTokenStorage>());

    const IslandWriteResult first = awaitResult(create(QStringLiteral("晨雾岛"), QStringLiteral("海边的小岛"), QStringLiteral("k-1")));
    EXPECT_FALSE(first.island.id.isEmpty());
    EXPECT_EQ(first.island.name, QStringLiteral("晨雾岛"));
    EXPECT_EQ(first.membership.islandId, first.island.id);
    EXPECT_EQ(first.membership.role, QStringLiteral("OWNER"));
    EXPECT_EQ(first.membership.status, QStringLiteral("ACTIVE"));

    const IslandWriteResult again = awaitResult(create(QStringLiteral("晨雾岛"), QStringLiteral("海边的小岛"), QStringLiteral("k-1")));
    EXPECT_EQ(again.island.id, first.island.id) << "the service applied the create once";
    const auto requests = service().requests(QStringLiteral("POST"), QStringLiteral("/islands"));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["idempotency-key"], "k-1");
    EXPECT_EQ(requests[0]["body"]["joinPolicy"], "INVITE_ONLY");
}

} // namespace
