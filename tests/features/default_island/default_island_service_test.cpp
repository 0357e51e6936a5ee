// The onboarding writes against the local service, through the real islands repository: a
// create retried with its key is applied once; a member invite code joins the island.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "core/storage/auth_token_storage.h"
#include "features/default_island/controllers/default_island_onboarding_controller.h"
#include "features/islands/data/api_islands_repository.h"
#include "features/islands/data/http_islands_remote_data_source.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::awaitResult;

// Holds one access token in memory and has no refresh token. Saving and clearing do nothing, so
// each request of a test is made as the same user, whatever the code above asks to store.
class TokenStorage final : public AuthTokenStorage {
public:
    explicit TokenStorage(QString token) : _token(std::move(token)) {}
    QCoro::Task<std::optional<QString>> readAccessToken() override
    {
        const QString token = _token; // co_return would move from the member
        co_return token;
    }
    QCoro::Task<std::optional<QString>> readRefreshToken() override { co_return std::nullopt; }
    QCoro::Task<void> saveAccessToken(QString) override { co_return; }
    QCoro::Task<void> saveHostedSession(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> clearAccessToken() override { co_return; }

private:
    QString _token;
};

class DefaultIslandServiceTest : public vantrel::test::LocalServiceTest {
protected:
    // Runs before each test. The tests expect exactly two recorded requests, so they rely on
    // starting from a service that has none left from an earlier one.
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        service().reset();
    }

    // Builds the chain from the bottom up: a client for the local service, the remote data source
    // on top of it, and the repository that takes its token from TokenStorage. The port is read
    // when this is called, so call it only after SetUp.
    std::shared_ptr<IslandsRepository> repositoryFor(const QString &token)
    {
        auto api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        return std::make_shared<ApiIslandsRepository>(std::make_shared<HttpIslandsRemoteDataSource>(api),
                                                      std::make_shared<TokenStorage>(token));
    }

    // Shared by the clients a test builds; the fixture's own reference keeps it alive until the
    // test is over.
    std::shared_ptr<async::QtScheduler> scheduler = std::make_shared<async::QtScheduler>();
};

TEST_F(DefaultIslandServiceTest, ACreateRetriedAfterAnUncertainFailureCarriesItsKey)
{
    // A server failure leaves the outcome open: the retry carries the same key.
    service().script(QStringLiteral("POST"), QStringLiteral("/islands"), 503,
                     nlohmann::json::parse(R"({"code":"SERVICE_UNAVAILABLE","message":"down"})"));
    DefaultIslandOnboardingController controller(repositoryFor(QStringLiteral("vantrel-second-token")));
    // Takes the scripted 503, which ends in the error status and not in offline, as a server did
    // answer.
    EXPECT_FALSE(awaitResult(controller.createIsland(QStringLiteral("海边的小岛"), QStringLiteral("晨雾岛"))));
    EXPECT_EQ(controller.state().status, DefaultIslandOnboardingStatus::error);
    // An ASSERT, because result is dereferenced below. The failure is read for the message only
    // when the create failed.
    ASSERT_TRUE(awaitResult(controller.createIsland(QStringLiteral("海边的小岛"), QStringLiteral("晨雾岛"))))
        << controller.state().failure->what();
    const IslandWriteResult &created = *controller.state().result;
    EXPECT_EQ(created.island.name, QStringLiteral("晨雾岛"));
    EXPECT_EQ(created.membership.role, QStringLiteral("OWNER"));
    const auto requests = service().requests(QStringLiteral("POST"), QStringLiteral("/islands"));
    ASSERT_EQ(requests.size(), 2u);
    // This controller is given no key source, so the value of the key is not known here and the
    // two requests are compared with each other.
    EXPECT_EQ(requests[0]["headers"]["idempotency-key"], requests[1]["headers"]["idempotency-key"]);
    // createIsland takes no join policy; the controller puts it in the request.
    EXPECT_EQ(requests[0]["body"]["joinPolicy"], "INVITE_ONLY");
}

TEST_F(DefaultIslandServiceTest, AMemberInviteCodeJoinsTheIsland)
{
    DefaultIslandOnboardingController controller(repositoryFor(QStringLiteral("vantrel-second-token")));
    // The refused join also shows that a failure leaves the controller free for the next write.
    EXPECT_FALSE(awaitResult(controller.joinIsland(QStringLiteral("VANT-NOPE0000"))));
    EXPECT_EQ(controller.state().status, DefaultIslandOnboardingStatus::error) << "an unknown code";
    ASSERT_TRUE(awaitResult(controller.joinIsland(QStringLiteral("  VANT-HW000004 ")))) << controller.state().failure->what();
    const IslandWriteResult &joined = *controller.state().result;
    EXPECT_EQ(joined.island.id, QStringLiteral("isl_haiwu_0004"));
    EXPECT_EQ(joined.membership.status, QStringLiteral("ACTIVE"));
    const auto requests = service().requests(QStringLiteral("POST"), QStringLiteral("/islands/join"));
    // Index 0 is the refused code, index 1 the accepted one, sent without the spaces around it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["body"]["inviteCode"], "VANT-HW000004");
}

} // namespace
