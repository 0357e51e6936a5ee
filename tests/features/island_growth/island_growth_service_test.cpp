// Growth against the local service: conditional reads with the ETag of the last answer, scoped to
// the signed-in principal.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "core/storage/auth_token_storage.h"
#include "features/island_growth/data/api_island_growth_repository.h"
#include "features/island_growth/data/island_growth_remote_data_source.h"
#include "shared/json/json.h"
#include "support/fakes/memory_token_storage.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::LocalService;

// Must name the same island as the fetchGrowth calls, since it both filters the request log and
// selects which answers are scripted.
const QString kGrowthPath = QStringLiteral("/islands/isl_tinglan_0001/growth");

// Runs the real client, data source and repository against a local HTTP service. One repository
// serves a whole test, so whatever it remembers carries over from one read to the next.
class IslandGrowthServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the port used for the client's address is asked of
        // the service it prepares.
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        // The principal is set before the first read, so the value and ETag remembered from it
        // belong to this user.
        api->updateAuthContext(QStringLiteral("user:usr_demo_0001"));
        repository = std::make_shared<ApiIslandGrowthRepository>(std::make_shared<HttpIslandGrowthRemoteDataSource>(api),
                                                                 tokens);
    }

    // The growth requests as the service logged them, oldest first: index 0 is the first read of
    // the test and back() the latest.
    [[nodiscard]] std::vector<nlohmann::json> growthReads()
    {
        const auto log = service().requests(QStringLiteral("GET"), kGrowthPath);
        return {log.begin(), log.end()};
    }

    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<MemoryTokenStorage> tokens = std::make_shared<MemoryTokenStorage>(QString::fromLatin1(LocalService::sampleToken));
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<ApiIslandGrowthRepository> repository;
};

// The second answer carries no new body, so equality with the first value shows that the
// repository returned what it had kept.
TEST_F(IslandGrowthServiceTest, SecondReadIsConditionalAndANotModifiedAnswerGivesTheFirstValue)
{
    const IslandGrowthProfile first = awaitResult(repository->fetchGrowth(QStringLiteral("isl_tinglan_0001")));
    EXPECT_EQ(first.stage, IslandGrowthStage::growing);
    const IslandGrowthProfile second = awaitResult(repository->fetchGrowth(QStringLiteral("isl_tinglan_0001")));
    EXPECT_EQ(second, first);

    const auto reads = growthReads();
    // Asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_FALSE(reads[0]["headers"].contains("if-none-match"));
    ASSERT_TRUE(reads[1]["headers"].contains("if-none-match"));
    // The quotes are part of an ETag, so the expected prefix starts with one: the tag goes back as
    // the service issued it.
    EXPECT_TRUE(reads[1]["headers"]["if-none-match"].get<std::string>().starts_with("\"g-"));
}

TEST_F(IslandGrowthServiceTest, AnotherPrincipalNeverReceivesTheFormerETagOrValue)
{
    (void)awaitResult(repository->fetchGrowth(QStringLiteral("isl_tinglan_0001")));
    // Only the principal and its token change; client and repository stay the same objects. The
    // remembered value must therefore be tied to the principal, not to the repository's lifetime.
    api->updateAuthContext(QStringLiteral("user:usr_demo_0003"));
    tokens->token = QStringLiteral("vantrel-third-token");
    // Were the former value still remembered, this 304 would hand it to the new user.
    service().script({.path = kGrowthPath, .status = 304, .headers = {{"etag", "\"x\""}}});
    try {
        (void)awaitResult(repository->fetchGrowth(QStringLiteral("isl_tinglan_0001")));
        // FAIL leaves the test at once; a wrongly reused value makes the header check below
        // pointless.
        FAIL() << "a 304 was answered from the former principal's value";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "INVALID_ISLAND_GROWTH_DATA");
        EXPECT_EQ(failure.message(), "Island growth returned 304 without a cached value.");
    }
    const auto reads = growthReads();
    ASSERT_EQ(reads.size(), 2u);
    // The former user's ETag must not go out either, as it would invite a 304 for a value this
    // user never received.
    EXPECT_FALSE(reads[1]["headers"].contains("if-none-match"));
}

TEST_F(IslandGrowthServiceTest, BrokenAndRefusedAnswers)
{
    // The answer succeeds as HTTP but its schemaVersion 2 is refused by the decoder, so the
    // failure arises after transport.
    service().script(QStringLiteral("GET"), kGrowthPath, 200,
                     nlohmann::json::parse(R"({"data":{"schemaVersion":2}})"));
    try {
        (void)awaitResult(repository->fetchGrowth(QStringLiteral("isl_tinglan_0001")));
        FAIL() << "decoded";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "INVALID_ISLAND_GROWTH_DATA");
        EXPECT_EQ(failure.message(), "Invalid integer field: schemaVersion");
    }
    // A failed read leaves the cache as it was: the next read is unconditional and succeeds.
    EXPECT_EQ(awaitResult(repository->fetchGrowth(QStringLiteral("isl_tinglan_0001"))).stage, IslandGrowthStage::growing);
    // Had the refused answer or its ETag been kept, this request would have carried the header.
    EXPECT_FALSE(growthReads().back()["headers"].contains("if-none-match"));

    // The service's own code from the error body has to reach the caller, not the
    // INVALID_ISLAND_GROWTH_DATA used for undecodable answers.
    service().script(QStringLiteral("GET"), kGrowthPath, 409,
                     nlohmann::json::parse(R"({"code":"ISLAND_GROWTH_NOT_READY","message":"later"})"));
    try {
        (void)awaitResult(repository->fetchGrowth(QStringLiteral("isl_tinglan_0001")));
        FAIL() << "refused read succeeded";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "ISLAND_GROWTH_NOT_READY");
    }
}

} // namespace
