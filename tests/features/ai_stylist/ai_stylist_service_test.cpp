// The stylist's repository against the local service: the plan and preview bodies, a preview
// that becomes a scene patch of the island, and a malformed answer as INVALID_AI_STYLE_DATA.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "features/ai_stylist/data/ai_stylist_remote_data_source.h"
#include "features/ai_stylist/data/api_ai_stylist_repository.h"
#include "features/island_members/fixed_token_storage.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vantrel::test::awaitResult;
using vantrel::test::LocalService;

// The same id is written out in the request paths used below, so a change here has to be made
// there too.
const QString kStyleIsland = QStringLiteral("isl_tinglan_0001");

class AiStylistServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // Has to come first, since the port of the running service goes into the client's
        // configuration below.
        LocalServiceTest::SetUp();
        auto api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        repository = std::make_shared<ApiAiStylistRepository>(
            std::make_shared<HttpAiStylistRemoteDataSource>(api),
            std::make_shared<FixedTokenStorage>(QString::fromLatin1(LocalService::sampleToken)));
    }

    // Gives the body of the latest POST to that path as raw text, or an empty string if there was
    // none. Comparing text rather than parsed JSON makes the tests notice the order of keys and
    // any extra key.
    std::string lastBody(const char *leaf)
    {
        const json log = service().requests(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/ai-style/")
                                                                         + QLatin1String(leaf));
        return log.empty() ? std::string() : log.back()["bodyText"].get<std::string>();
    }

    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<AiStylistRepository> repository;
};

// Follows a style from plans to preview against the service's own answers, then lists the island's
// patches in a separate request to show that the preview was stored there.
TEST_F(AiStylistServiceTest, PlansAndAPreviewThatBecomesAScenePatch)
{
    // Empty braces take the default options, which the body below shows as true, true and
    // "standard".
    const QList<AiStylePlan> plans = awaitResult(repository->plan(kStyleIsland, {}, QStringLiteral("   ")));
    ASSERT_EQ(plans.size(), 3);
    EXPECT_EQ(lastBody("plan"), R"({"allowLayoutAdjustments":true,"performancePriority":true,"styleIntensity":"standard"})")
        << "a prompt of spaces sends no prompt";
    (void)awaitResult(repository->plan(kStyleIsland, {false, true, QStringLiteral("standard")}, QStringLiteral(" 雨夜 ")));
    // The prompt is trimmed before it is sent, so " 雨夜 " arrives as "雨夜".
    EXPECT_EQ(lastBody("plan"),
              R"({"prompt":"雨夜","allowLayoutAdjustments":false,"performancePriority":true,"styleIntensity":"standard"})");

    const AiStylePreviewResult preview =
        awaitResult(repository->preview(kStyleIsland, {}, plans.first().id, QStringLiteral("雨夜")));
    // Unlike the plan body, which has the options at its top level, the preview body nests them
    // under "options" after the plan id and the prompt.
    EXPECT_EQ(lastBody("preview"), R"({"planId":")" + plans.first().id.toStdString()
                                       + R"(","prompt":"雨夜","options":{"allowLayoutAdjustments":true,"performancePriority":true,"styleIntensity":"standard"}})");
    EXPECT_EQ(preview.patch.status, QStringLiteral("DRAFT"));
    EXPECT_EQ(preview.patch.islandId, kStyleIsland);
    EXPECT_TRUE(preview.validation.valid);
    EXPECT_TRUE(preview.patch.canCommit());
    const json listed = service()
                            .send("GET", QStringLiteral("/islands/isl_tinglan_0001/scene-patches"), {},
                                  {{"Authorization", QByteArray("Bearer ") + LocalService::sampleToken}})
                            .json()["data"]["patches"];
    // Stops the test before `listed[0]` is read from an empty list. The new patch is expected as
    // the first entry.
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0]["id"].get<std::string>(), preview.patch.id.toStdString());
}

TEST_F(AiStylistServiceTest, AMalformedAnswerIsInvalidStyleData)
{
    // The status is 200 and the JSON well formed, so the failure can only come from reading the
    // plan, which has each text field but `templateId`.
    service().script(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/ai-style/plan"), 200,
                     json::parse(R"({"data":{"plans":[{"id":"p","title":"t","summary":"s","operationsPreview":[],"riskHint":"低"}]}})"));
    // A failure inside the repository's coroutine is thrown again by `awaitResult`. Reaching the
    // line after the call means that the plan was accepted, so that is reported as an error.
    try {
        (void)awaitResult(repository->plan(kStyleIsland, {}, std::nullopt));
        ADD_FAILURE() << "accepted a plan without templateId";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
        EXPECT_EQ(failure.code(), "INVALID_AI_STYLE_DATA");
        EXPECT_EQ(failure.message(), "templateId must be a string.");
    }
}

} // namespace
