// The console's and AI usage's requests against the local service, through the real API client:
// paths, queries and bodies as sent, broken answers as INVALID_API_DATA, and quota writes that the
// service applies once per operation id.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_members/fixed_token_storage.h"
#include "features/ops/data/data_sources/http_ops_remote_data_source.h"
#include "features/ops/data/data_sources/ops_ai_remote_data_source.h"
#include "features/ops/data/repositories/api_ops_ai_repository.h"
#include "features/ops/data/repositories/api_ops_repository.h"
#include "support/async_wait.h"
#include "support/json_text.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vantrel::test::awaitResult;

// Drives the console and AI usage repositories against a local service and checks what that
// service recorded or changed. The base SetUp has to run first, because the client's address is
// built from the port of the running service. Both repositories share one client and one token
// storage, so a default test acts as the administrator throughout. A test awaits a repository
// call, then compares the recorded request, the decoded result or the service's world with literal
// values. Calls expected to fail go through failureOf, which turns the thrown ApiFailure into a
// value.
class OpsServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        tokens = std::make_shared<FixedTokenStorage>(QStringLiteral("vantrel-admin-token"));
        console = std::make_shared<ApiOpsRepository>(std::make_shared<HttpOpsRemoteDataSource>(api), tokens);
        ai = std::make_shared<ApiOpsAiRepository>(std::make_shared<OpsAiRemoteDataSource>(api), tokens);
    }

    // The one request of the method to the path as it arrived (percent-encoding kept).
    json only(const char *method, const QString &path)
    {
        // Looking up with a default lets a recorded entry that lacks one of the keys be passed
        // over instead of throwing.
        json found = json::array();
        for (const json &request : service().requests()) {
            if (request.value("kind", "") == "http" && request.value("method", "") == method
                && request.value("path", "") == path.toStdString())
                found.push_back(request);
        }
        // The check does not stop the test, so a value is still returned: an empty object when
        // nothing matched, the latest match when there were several. Reading a key of the empty
        // object gives null, and the caller's comparison then fails as well.
        EXPECT_EQ(found.size(), 1u) << path.toStdString();
        return found.empty() ? json::object() : found.back();
    }

    // Catches ApiFailure alone; another exception leaves the helper and fails the test with its
    // own message.
    template <typename T>
    ApiFailure failureOf(QCoro::Task<T> task)
    {
        try {
            (void)awaitResult(std::move(task));
        } catch (const ApiFailure &failure) {
            return failure;
        }
        // A fatal assertion cannot be used in a function that returns a value. The placeholder's
        // code NONE makes the caller's later checks fail readably.
        ADD_FAILURE() << "no failure";
        return ApiFailure(ApiFailureKind::unknown, QStringLiteral("NONE"), QString());
    }

    // Initialised with the fixture object, so it already exists when SetUp hands it to the client.
    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<FixedTokenStorage> tokens;
    std::shared_ptr<ApiOpsRepository> console;
    std::shared_ptr<ApiOpsAiRepository> ai;
};

TEST_F(OpsServiceTest, PagesAskForTwentyFiveAndSendOnlyARealCursor)
{
    const OpsPage<OpsUser> first = awaitResult(console->listUsers(std::nullopt));
    EXPECT_EQ(first.items.size(), 25);
    ASSERT_TRUE(first.nextCursor.has_value());
    // A single request to this path exists at this point, so the exact-count helper fits. The
    // later calls repeat the path and therefore look at the last recorded request.
    EXPECT_EQ(only("GET", QStringLiteral("/ops/users"))["query"], (json{{"limit", "25"}}));
    (void)awaitResult(console->listUsers(QString()));
    EXPECT_EQ(service().requests("GET", QStringLiteral("/ops/users")).back()["query"], (json{{"limit", "25"}}))
        << "an empty cursor is not sent";
    const OpsPage<OpsUser> second = awaitResult(console->listUsers(first.nextCursor));
    EXPECT_EQ(service().requests("GET", QStringLiteral("/ops/users")).back()["query"],
              (json{{"cursor", first.nextCursor->toStdString()}, {"limit", "25"}}));
    EXPECT_EQ(second.nextCursor, std::nullopt) << "the sample world's users fill two pages";
    // A different first user shows that the cursor moved the listing on instead of starting it
    // over.
    EXPECT_NE(second.items.first().id, first.items.first().id);
}

TEST_F(OpsServiceTest, WritesSendTheirBodiesAndIdsStayOneSegment)
{
    // The id holds both a slash and a question mark. Unescaped, it would split into a further path
    // segment and a query; escaped, it arrives as a%2Fb%3Fc and the service looks for a user of
    // that name.
    const ApiFailure missing = failureOf(console->banUser(QStringLiteral("a/b?c")));
    EXPECT_EQ(missing.kind(), ApiFailureKind::notFound);
    EXPECT_EQ(only("POST", QStringLiteral("/ops/users/a%2Fb%3Fc/ban"))["body"], json::object());

    const OpsUser unbanned = awaitResult(console->unbanUser(QStringLiteral("usr_seed_05")));
    EXPECT_EQ(unbanned.status, QStringLiteral("ACTIVE"));
    // The size is compared rather than the parsed body, which tells no body at all from the empty
    // object that a ban sends.
    EXPECT_EQ(only("POST", QStringLiteral("/ops/users/usr_seed_05/unban"))["bodySize"], 0) << "an unban sends no body";

    (void)awaitResult(console->archiveVoiceBubble(QStringLiteral("vb_1"), std::nullopt));
    // The unset optional argument adds no key, not even one holding null.
    EXPECT_EQ(only("POST", QStringLiteral("/ops/voice-bubbles/vb_1/archive"))["body"], json::object());
    EXPECT_EQ(service().world()["islandVoiceBubbles"]["isl_tinglan_0001"][0]["status"], "ARCHIVED");

    const OpsSystemAdmin suspended = awaitResult(console->updateSystemAdmin(
        QStringLiteral("sa_0002"), std::nullopt, QStringLiteral("SUSPENDED"), QStringLiteral("休假")));
    EXPECT_EQ(suspended.status, QStringLiteral("SUSPENDED"));
    // The whole body is compared, so a key for the unset second argument would fail here.
    EXPECT_EQ(only("PATCH", QStringLiteral("/ops/system-admins/sa_0002"))["body"],
              (json{{"status", "SUSPENDED"}, {"reason", "休假"}}));
    // The write went to the administrator record; its effect is looked for on the user record, in
    // a world fetched after the write.
    const json world = service().world();
    for (const json &user : world["users"]) {
        if (user["id"] == "usr_ops_operator") {
            EXPECT_EQ(user["ops"]["canAccess"], false) << "a suspended grant takes the console away";
        }
    }
}

TEST_F(OpsServiceTest, ABrokenAnswerIsInvalidDataWithTheDecodersMessage)
{
    // The scripted status is 200, so the failure can come from decoding the data and not from an
    // HTTP error.
    service().script("GET", QStringLiteral("/ops/reports"), 200, json{{"data", {{"items", json::array()}}}});
    const ApiFailure reports = failureOf(console->listReports(std::nullopt));
    EXPECT_EQ(reports.kind(), ApiFailureKind::invalidResponse);
    EXPECT_EQ(reports.code(), QStringLiteral("INVALID_API_DATA"));
    EXPECT_EQ(reports.message(), QStringLiteral("Expected reports list."));
    // The failure carries no HTTP status, although the service did answer with one.
    EXPECT_EQ(reports.status(), std::nullopt);

    service().script("GET", QStringLiteral("/ops/health"), 200, json{{"data", {{"status", "ok"}}}});
    EXPECT_EQ(failureOf(console->getHealth()).message(), QStringLiteral("Expected JSON object."));

    service().script("GET", QStringLiteral("/ops/ai/overview"), 200, json{{"data", {{"schemaVersion", 2}}}});
    // AI usage reports under the same code as the console but with a message of its own.
    const ApiFailure overview = failureOf(ai->overview(std::nullopt, std::nullopt));
    EXPECT_EQ(overview.code(), QStringLiteral("INVALID_API_DATA"));
    EXPECT_EQ(overview.message(), QStringLiteral("AI 运营数据格式不正确。"));
}

TEST_F(OpsServiceTest, TheConsoleRoleDecidesWhatTheServiceAllows)
{
    // Assigning the fixture's pointer does not reach a repository already built with the previous
    // storage, so the console is built again after each token change.
    tokens = std::make_shared<FixedTokenStorage>(QStringLiteral("vantrel-auditor-token"));
    console = std::make_shared<ApiOpsRepository>(std::make_shared<HttpOpsRemoteDataSource>(api), tokens);
    EXPECT_EQ(awaitResult(console->listReports(std::nullopt)).items.size(), 25) << "an auditor reads";
    EXPECT_EQ(failureOf(console->banUser(QStringLiteral("usr_demo_0002"))).kind(), ApiFailureKind::forbidden);
    // Reading is not one permission: the auditor gets the reports above but not the list of
    // administrators.
    EXPECT_EQ(failureOf(console->listSystemAdmins()).kind(), ApiFailureKind::forbidden);
    tokens = std::make_shared<FixedTokenStorage>(QStringLiteral("vantrel-demo-token"));
    console = std::make_shared<ApiOpsRepository>(std::make_shared<HttpOpsRemoteDataSource>(api), tokens);
    EXPECT_EQ(failureOf(console->getOverview()).kind(), ApiFailureKind::forbidden) << "no console role";
}

TEST_F(OpsServiceTest, AiQueriesLeaveOutWhatIsUnset)
{
    (void)awaitResult(ai->calls(QStringLiteral("usr_demo_0001"), std::nullopt, std::nullopt, std::nullopt,
                                QString(), std::nullopt, std::nullopt));
    // The empty string among the unset arguments is treated like them, which leaves the page size
    // alone in the query.
    EXPECT_EQ(only("GET", QStringLiteral("/ops/ai/users/usr_demo_0001/calls"))["query"], (json{{"limit", "25"}}));
    const auto page = awaitResult(ai->users(std::nullopt, QStringLiteral("  岚间 "), std::nullopt, std::nullopt));
    // The search text is trimmed before it is sent, so the surrounding spaces are not part of the
    // recorded query.
    EXPECT_EQ(only("GET", QStringLiteral("/ops/ai/users"))["query"], (json{{"q", "岚间"}, {"limit", "25"}}));
    // Fatal, because the next line reads the first item.
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items.first().userId, QStringLiteral("usr_demo_0003"));
    EXPECT_EQ(failureOf(ai->user(QStringLiteral("usr/1"), std::nullopt, std::nullopt, std::nullopt)).kind(),
              ApiFailureKind::notFound);
    EXPECT_FALSE(only("GET", QStringLiteral("/ops/ai/users/usr%2F1")).empty()) << "one segment";
}

TEST_F(OpsServiceTest, AQuotaWriteIsAppliedOncePerOperationId)
{
    const QString user = QStringLiteral("usr_demo_0003");
    const OpsAiUserDetail before = awaitResult(ai->user(user, std::nullopt, std::nullopt, std::nullopt));
    // Writes carry the revision they were based on, so it is read before the first one.
    const qint64 revision = before.user.policy.revision;
    (void)awaitResult(ai->grant(user, 50, revision, std::nullopt, QStringLiteral("WHOLE_MONTHLY"),
                                QStringLiteral("op-grant-1"), QStringLiteral("补偿")));
    const json sent = only("POST", QStringLiteral("/ops/ai/users/usr_demo_0003/quota-grants"))["body"];
    EXPECT_EQ(sent, (json{{"operationId", "op-grant-1"}, {"expectedRevision", revision}, {"reason", "补偿"},
                          {"kind", "WHOLE_MONTHLY"}, {"amount", 50}}))
        << "no islandId key without an island";
    EXPECT_EQ(sent.contains("islandId"), false);
    // The same write again, as an operator's re-send after an unknown outcome: a replay.
    (void)awaitResult(ai->grant(user, 50, revision, std::nullopt, QStringLiteral("WHOLE_MONTHLY"),
                                QStringLiteral("op-grant-1"), QStringLiteral("补偿")));
    // The repeated grant still named the old revision, which the first grant had already moved on.
    // It succeeded because its operation id was known; awaiting a refusal would have thrown.
    const OpsAiUserDetail after = awaitResult(ai->user(user, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(after.wholeMonthly.limit, before.wholeMonthly.limit + 50) << "held once";
    // One change entry after two sends shows that the replay was not recorded as a second change.
    ASSERT_EQ(after.changes.size(), 1);
    EXPECT_EQ(after.changes.first().operationId, QStringLiteral("op-grant-1"));
    // Raised by one, not two.
    EXPECT_EQ(after.user.policy.revision, revision + 1);

    // A new operation id with the old revision gets no such pass: it is refused as a conflict.
    const ApiFailure stale = failureOf(ai->setQuota(user, revision, {}, QStringLiteral("op-limits-1"), QStringLiteral("调整")));
    EXPECT_EQ(stale.code(), QStringLiteral("AI_QUOTA_REVISION_CONFLICT"));
    (void)awaitResult(ai->setQuota(user, revision + 1, {}, QStringLiteral("op-limits-2"), QStringLiteral("调整")));
    // Default limits travel as three explicit nulls, unlike the unset values of other writes,
    // which are left out. The last PATCH is taken because the refused one was recorded too.
    EXPECT_EQ(service().requests("PATCH", QStringLiteral("/ops/ai/users/usr_demo_0003/quota")).back()["body"]["limits"],
              (json{{"wholeStarterLimit", nullptr}, {"wholeMonthlyLimit", nullptr}, {"localDailyLimit", nullptr}}));
}

} // namespace
