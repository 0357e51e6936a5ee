// The island map read against the local service: conditional reads, and the remembered value
// scoped to the principal that read it.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_map/data/api_island_map_repository.h"
#include "features/island_map/data/http_island_map_remote_data_source.h"
#include "features/island_members/fixed_token_storage.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vantrel::test::awaitResult;

// Gives each test a data source and a repository wired to the local service, with the account held
// in two places: principal for the data source and tokens for the repository. A test that changes
// account has to change both.
class IslandMapServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        // The callback reads the principal member when it is called and keeps no copy, so a test
        // can reassign principal without building a new data source.
        remote = std::make_shared<HttpIslandMapRemoteDataSource>(api, [this] { return principal; });
        repository = std::make_shared<ApiIslandMapRepository>(remote, tokens);
    }

    // The logged requests for the map endpoint, oldest first, so index 0 is the first fetch and
    // back() the latest.
    json mapRequests() { return service().requests(QStringLiteral("GET"), QStringLiteral("/users/me/island-map")); }

    std::optional<QString> principal = QStringLiteral("usr_demo_0001");
    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<FixedTokenStorage> tokens = std::make_shared<FixedTokenStorage>(QStringLiteral("vantrel-demo-token"));
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<HttpIslandMapRemoteDataSource> remote;
    std::shared_ptr<ApiIslandMapRepository> repository;
};

TEST_F(IslandMapServiceTest, ANotModifiedAnswerGivesTheRememberedMap)
{
    const IslandMap first = awaitResult(repository->fetchIslandMap());
    EXPECT_EQ(first.centerIslandId, QStringLiteral("isl_tinglan_0001"));
    EXPECT_TRUE(first.nodes.first().isDefault);
    const IslandMap second = awaitResult(repository->fetchIslandMap());
    EXPECT_EQ(second, first);
    const json log = mapRequests();
    ASSERT_EQ(log.size(), 2u);
    // Nothing is remembered at the first fetch, so it goes out unconditional; the second carries
    // the validator and still has to yield an equal map.
    EXPECT_FALSE(log[0]["headers"].contains("if-none-match"));
    EXPECT_TRUE(log[1]["headers"].contains("if-none-match"));
}

TEST_F(IslandMapServiceTest, AnotherPrincipalNeverGetsTheRememberedMap)
{
    (void)awaitResult(repository->fetchIslandMap());
    principal = QStringLiteral("usr_demo_0003");
    tokens->token = QStringLiteral("vantrel-third-token");
    // A 304 has no remembered map to refer to here, since the one held belongs to the first
    // principal, so the fetch has to fail.
    service().script(QStringLiteral("GET"), QStringLiteral("/users/me/island-map"), 304);
    try {
        (void)awaitResult(repository->fetchIslandMap());
        ADD_FAILURE() << "answered with the other account's map";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "INVALID_ISLAND_MAP_DATA");
        EXPECT_EQ(failure.message(), "Island map returned 304 without a cached value.");
    }
    EXPECT_FALSE(mapRequests().back()["headers"].contains("if-none-match"));
    // The scripted 304 answers one request; this fetch gets the service's own answer for the third
    // account, whose centre differs from the first one's.
    const IslandMap third = awaitResult(repository->fetchIslandMap());
    EXPECT_EQ(third.centerIslandId, QStringLiteral("isl_yunqiao_0002"));
}

TEST_F(IslandMapServiceTest, BrokenAnswersAreInvalidMapData)
{
    // The status is a plain 200, so the failure has to come from reading the body, where edges is
    // an object and nodes is empty.
    service().script(QStringLiteral("GET"), QStringLiteral("/users/me/island-map"), 200,
                     json::parse(R"({"data":{"schemaVersion":1,"nodes":[],"edges":{}}})"));
    try {
        (void)awaitResult(repository->fetchIslandMap());
        ADD_FAILURE() << "decoded";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
        EXPECT_EQ(failure.code(), "INVALID_ISLAND_MAP_DATA");
        EXPECT_EQ(failure.message(), "Invalid island map graph.");
    }
}

} // namespace
