/*
 * Runs the client's release check over HTTP against the local service and looks at the state it
 * leaves in the update controller. The fixture wires API client, repository and controller
 * together from one configuration; a test may script the policy route, then calls `check` and
 * reads the phase, failure and policy. A refusal with status 426 also reaches the controller
 * through a hook on the API client. The configuration must be complete before these objects are
 * built, and the hook needs the controller to exist when it fires.
 */
#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "features/client_update/data/api_client_release_policy_repository.h"
#include "features/client_update/domain/client_update_controller.h"
#include "features/client_update/data/unavailable_client_update_action_launcher.h"
#include "features/client_update/domain/client_update_snooze_store.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

namespace {

// Never reports a snooze and forgets what it is told to save, so an available update is not hidden
// by an earlier postponement and a row of the table cannot affect the next one.
class NoSnooze final : public ClientUpdateSnoozeStore {
public:
    QCoro::Task<std::optional<QDateTime>> readUntil(QString) override { co_return std::nullopt; }
    QCoro::Task<void> saveUntil(QString, QDateTime) override { co_return; }
};

// The release-policy check against the local service's route, in a production-like build.
class ClientReleasePolicyServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        service().reset();
        config = AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port())));
        // Set before the client, repository and controller are made, since each of them is given
        // this configuration.
        config.environment = QStringLiteral("staging");
        apiClient = std::make_shared<VantrelApiClient>(config, scheduler);
        repository = std::make_shared<ApiClientReleasePolicyRepository>(apiClient, config.clientIdentity(), config);
        controller = std::make_unique<ClientUpdateController>(
            repository, config, std::make_shared<UnavailableClientUpdateActionLauncher>(),
            []() -> QCoro::Task<void> { co_return; }, std::make_shared<NoSnooze>(), *scheduler);
        // The callback looks up `controller` when it is called, so it needs the fixture alive and
        // the controller set. The returned subscription is kept in a member to last as long as the
        // test.
        upgradeHook = apiClient->configureUpgradeRequired([this](const ApiFailure &failure) { controller->requireUpdate(failure); });
    }

    void scriptPolicy(int status, const nlohmann::json &body)
    {
        service().script(QStringLiteral("GET"), QStringLiteral("/client-release-policy"), status, body);
    }

    // Builds a well-formed answer in which only the decision varies. The minimum is build 1, the
    // client's own, and the target is build 2, so the same versions serve for each decision.
    static nlohmann::json policy(const char *decision)
    {
        return {{"data",
                 {{"decision", decision},
                  {"platform", "windows"},
                  {"minimum", {{"version", "0.1.0"}, {"buildNumber", 1}, {"sceneContractVersion", 3}}},
                  {"target", {{"version", "0.2.0"}, {"buildNumber", 2}, {"sceneContractVersion", 3}}},
                  {"action", {{"type", "open_download_page"}, {"url", clientDownloadPageUrl().toStdString()}}}}}};
    }

    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    AppConfig config;
    std::shared_ptr<VantrelApiClient> apiClient;
    std::shared_ptr<ApiClientReleasePolicyRepository> repository;
    std::unique_ptr<ClientUpdateController> controller;
    // Declared last and so destroyed first, before the controller that its callback uses.
    async::Subscription upgradeHook;
};

// No answer is scripted here, so the service's own default is read: minimum and target are the
// same release, 0.1.0 with build 1. The request log then shows which headers went out with that
// single request.
TEST_F(ClientReleasePolicyServiceTest, DefaultPolicyAllowsTheCompiledIdentityAndIsReadWithoutABearer)
{
    const ClientReleasePolicy policy = vantrel::test::awaitResult(repository->fetch());
    EXPECT_EQ(policy.decision, ClientReleaseDecision::allowed);
    EXPECT_EQ(policy.minimum, (ClientReleaseVersion{QStringLiteral("0.1.0"), 1, 3}));
    EXPECT_EQ(policy.target, policy.minimum);
    EXPECT_EQ(config.clientIdentity().version, QStringLiteral("0.1.0"));

    const nlohmann::json seen = service().requests(QStringLiteral("GET"), QStringLiteral("/client-release-policy"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0]["headers"].contains("authorization"));
    EXPECT_EQ(seen[0]["headers"]["x-vantrel-client-build"], "1");
}

TEST_F(ClientReleasePolicyServiceTest, EachScriptedAnswerGivesItsPhase)
{
    // `failureCode` has three meanings: a code that must match, an empty string for no failure,
    // and null for a failure whose code does not matter.
    struct Row {
        const char *name;
        int status;
        nlohmann::json body;
        ClientUpdatePhase phase;
        const char *failureCode;
    };
    nlohmann::json malformed = policy("allowed");
    // The rest of the body is a valid "allowed" answer, so the build number of 0 is the only
    // ground for refusing it.
    malformed["data"]["target"]["buildNumber"] = 0;
    const std::vector<Row> rows{
        {"allowed", 200, policy("allowed"), ClientUpdatePhase::allowed, ""},
        {"update available", 200, policy("update_available"), ClientUpdatePhase::recommended, ""},
        {"update required", 200, policy("update_required"), ClientUpdatePhase::required, ""},
        {"malformed", 200, malformed, ClientUpdatePhase::error, "CLIENT_RELEASE_POLICY_INVALID"},
        {"not an envelope", 200, nlohmann::json::array(), ClientUpdatePhase::error, nullptr},
        {"server error", 503, {{"code", "SERVICE_UNAVAILABLE"}, {"message", "down"}}, ClientUpdatePhase::error, nullptr},
        // The refusal itself demands the upgrade: the gate takes the client's own release as required.
        {"upgrade required", 426, {{"code", "CLIENT_UPGRADE_REQUIRED"}, {"message", "old"}}, ClientUpdatePhase::required,
         "CLIENT_UPGRADE_REQUIRED"},
    };
    // One controller goes through the rows in order, so each check must also replace what the row
    // before left behind: "malformed", for example, has to turn the required phase into an error.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        scriptPolicy(row.status, row.body);
        vantrel::test::awaitResult(controller->check());
        const ClientUpdateState &state = controller->state();
        EXPECT_EQ(state.phase, row.phase);
        if (row.failureCode) {
            // A missing failure counts as an empty code, which lets the rows without a failure
            // share this comparison with those that name one.
            EXPECT_EQ(state.failure ? state.failure->code().toStdString() : std::string(), row.failureCode);
        } else {
            EXPECT_TRUE(state.failure);
        }
        if (row.status == 426) {
            // The 426 body has no policy in it, so the expected one is built from the client's own
            // identity.
            EXPECT_EQ(state.policy, ClientReleasePolicy::requiredFallback(config.clientIdentity()));
        }
    }
}

} // namespace
