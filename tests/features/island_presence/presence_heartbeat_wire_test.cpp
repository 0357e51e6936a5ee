// The presence heartbeat against the local service's POST /presence/heartbeat.
#include "base/async/qt_scheduler.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "core/storage/auth_token_storage.h"
#include "features/island_presence/heartbeat/presence_heartbeat.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

using vantrel::test::awaitResult;
using vantrel::test::LocalService;

namespace {

// Keeps the access token in memory, where a test can replace or clear it between calls to change
// who is asking.
class MemoryTokenStorage final : public AuthTokenStorage {
public:
    std::optional<QString> access;
    QCoro::Task<std::optional<QString>> readAccessToken() override
    {
        std::optional<QString> copy = access;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> readRefreshToken() override { co_return std::nullopt; }
    QCoro::Task<void> saveAccessToken(QString token) override
    {
        access = token;
        co_return;
    }
    // The second argument is dropped, in step with readRefreshToken, which finds no token whatever
    // was saved.
    QCoro::Task<void> saveHostedSession(QString token, std::optional<QString>) override
    {
        access = token;
        co_return;
    }
    QCoro::Task<void> clearAccessToken() override
    {
        access.reset();
        co_return;
    }
};

class PresenceHeartbeatWireTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base runs first, as the port of its service is needed for the config.
        LocalServiceTest::SetUp();
        const auto config =
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port())));
        storage = std::make_shared<MemoryTokenStorage>();
        storage->access = QString::fromLatin1(LocalService::sampleToken);
        repository = std::make_shared<ApiPresenceRepository>(
            std::make_shared<HttpPresenceRemoteDataSource>(std::make_shared<VantrelApiClient>(config, scheduler)),
            storage);
    }
    // Waits for the beat and hands back the code of its ApiFailure. A beat that succeeds gives an
    // empty string, which differs from each expected code, so an unexpected success fails the test
    // too. Other exceptions pass through to the test.
    QString failureCode(const QString &islandId)
    {
        try {
            awaitResult(repository->heartbeat(islandId));
        } catch (const ApiFailure &failure) {
            return failure.code();
        }
        return {};
    }

    // Real time rather than virtual: replies come from a running service, so awaitResult has to
    // wait for them.
    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<MemoryTokenStorage> storage;
    std::shared_ptr<ApiPresenceRepository> repository;
};

TEST_F(PresenceHeartbeatWireTest, PostsTheIslandAndReadsTheReply)
{
    EXPECT_EQ(awaitResult(repository->heartbeat(QStringLiteral("isl_tinglan_0001"))).islandId,
              QStringLiteral("isl_tinglan_0001"));
    const auto sent = service().requests(QStringLiteral("POST"), QStringLiteral("/presence/heartbeat"));
    ASSERT_EQ(sent.size(), 1u);
    // Compares the whole body, so an extra field fails as well as a missing one.
    EXPECT_EQ(sent[0]["body"], (nlohmann::json{{"islandId", "isl_tinglan_0001"}}));
    EXPECT_EQ(sent[0]["headers"].value("authorization", ""), "Bearer vantrel-demo-token");
    EXPECT_FALSE(sent[0]["headers"].contains("idempotency-key"));
}

TEST_F(PresenceHeartbeatWireTest, MapsRefusalsAndBrokenReplies)
{
    EXPECT_EQ(failureCode(QStringLiteral("isl_missing")), QStringLiteral("ISLAND_NOT_FOUND"));
    storage->access = QStringLiteral("vantrel-second-token"); // not a member of this island
    EXPECT_EQ(failureCode(QStringLiteral("isl_tinglan_0001")), QStringLiteral("ISLAND_MEMBERSHIP_REQUIRED"));
    // Status 200 does not save a reply that the DTO rejects: memberId is empty and userId is
    // absent, so the beat fails with INVALID_API_DATA.
    service().script(QStringLiteral("POST"), QStringLiteral("/presence/heartbeat"), 200,
                     nlohmann::json{{"data", {{"presence", {{"islandId", "isl_tinglan_0001"}, {"memberId", ""}}}}}});
    EXPECT_EQ(failureCode(QStringLiteral("isl_tinglan_0001")), QStringLiteral("INVALID_API_DATA"));
    // Cleared last, since the earlier cases need a stored token to reach the service.
    storage->access.reset();
    EXPECT_EQ(failureCode(QStringLiteral("isl_tinglan_0001")), QStringLiteral("NO_STORED_SESSION"));
}

} // namespace
