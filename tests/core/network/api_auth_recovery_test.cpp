/*
 * Runs the API client against a scripted local HTTP service to check how it deals with 401
 * answers, account changes and sign-out. After a 401 the client asks the recovery hook for a new
 * token, lets concurrent requests share one recovery, and then replays the request or tells the
 * caller to repeat it. A refused recovery or a second 401 goes to the invalidation hook. The
 * fixture plays the session layer and counts both hooks. Further tests cover transitions, which
 * hold back ordinary requests, the upgrade answer, and the coordinator alone without HTTP.
 */
#include "api_test_support.h"

#include "core/config/argument_error.h"
#include "core/network/api_auth_recovery_coordinator.h"
#include "core/network/http_transport.h"
#include "core/network/http_transport_error.h"

using namespace std::chrono_literals;
using apitest::json;

namespace {

// Body of the scripted 401 answers. Its code reaches the caller as it is when no recovery takes
// place.
const json kUnauthenticated{{"code", "UNAUTHENTICATED"}, {"message", "expired"}};

// The session layer's part: a hosted refresh over HTTP, counted.
class AuthRecoveryTest : public apitest::ApiClientTest {
protected:
    void SetUp() override
    {
        // The base class has to prepare first, since the lines below use its scheduler and client.
        ApiClientTest::SetUp();
        // The refresh has its own transport, so its request does not pass through the client whose
        // recovery it serves.
        refreshHttp = std::make_shared<HttpTransport>(scheduler, HttpClientOptions{});
        signIn();
        // An empty list at the end of a test means that the client did not declare the session
        // lost.
        invalidationHook = client->configureAuthInvalidation([this](const ApiFailure &failure) { invalidations.push_back(failure); });
    }

    // `recovered` is what the hook tells the client, not what the service answers: the refresh
    // gets a 200 and a token in both cases.
    void recoverWith(bool recovered, int delayMs = 0)
    {
        // The last argument is the number of times the answer is used, and 0 keeps it in place, so
        // a test may refresh more than once.
        service().script(QStringLiteral("POST"), QStringLiteral("/auth/v1/token"), 200,
                         {{"access_token", "fresh-token"}}, json::object(), delayMs, 0);
        recoveryHook = client->configureScopedAuthRecovery(
            [this, recovered](ApiAuthRecoveryContext context) { return refresh(std::move(context), recovered); });
    }

    QCoro::Task<ApiAuthRecoveryResult> refresh(ApiAuthRecoveryContext context, bool recovered)
    {
        ++recoveries;
        HttpRequest request;
        request.method = "POST";
        request.url = service().url(QStringLiteral("/auth/v1/token"));
        request.body = QByteArray("{}");
        HttpResponse response;
        try {
            response = co_await refreshHttp->send(std::move(request));
        } catch (const HttpTransportError &error) {
            // Transport errors are turned into the client's own failure type here, because
            // whatever the hook throws is what the waiting request ends with.
            throw ApiFailure::fromHttp(error.failure(), QDateTime::currentDateTimeUtc());
        }
        // The check belongs after the await: the account can change while the refresh is under
        // way, and the token must then not be handed on.
        context.ensureCurrent();
        co_return ApiAuthRecoveryResult{recovered,
                                        QString::fromStdString(response.body["access_token"].get<std::string>())};
    }

    // After `times` answers the path falls back to the service's echo, which returns the path and
    // the authorization header it received. With 0 the 401 stays for the whole test.
    void script401(const QString &method, const QString &path, int times = 1, json body = kUnauthenticated)
    {
        service().script(method, path, 401, body, json::object(), 0, times);
    }

    // Counts refreshes as the service saw them, whereas `recoveries` counts calls of the hook.
    [[nodiscard]] size_t refreshCount() { return requestsTo(QStringLiteral("POST"), QStringLiteral("/auth/v1/token")).size(); }

    std::shared_ptr<HttpTransport> refreshHttp;
    int recoveries = 0;
    std::vector<ApiFailure> invalidations;
    async::Subscription invalidationHook;
    async::Subscription recoveryHook;
};

TEST_F(AuthRecoveryTest, ConcurrentGetsShareOneRecoveryAndBothReplayWithTheNewToken)
{
    // The 300 ms delay keeps the first refresh open long enough for the other request's 401 to
    // arrive while it is still running.
    recoverWith(true, 300);
    script401(QStringLiteral("GET"), QStringLiteral("/echo/a"));
    script401(QStringLiteral("GET"), QStringLiteral("/echo/b"));
    const auto a = supplier();
    const auto b = supplier();
    // Both requests are started before either is awaited. Awaiting the first one here would run
    // them one after the other, and nothing would be shared.
    const auto first = apitest::start(client->getJson(QStringLiteral("/echo/a"), a));
    const auto second = apitest::start(client->getJson(QStringLiteral("/echo/b"), b));

    EXPECT_EQ(apitest::await(first)["authorization"], "Bearer fresh-token");
    EXPECT_EQ(apitest::await(second)["authorization"], "Bearer fresh-token");
    EXPECT_EQ(recoveries, 1);
    EXPECT_EQ(refreshCount(), 1u);
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), QStringLiteral("/echo/a")).size(), 2u); // one replay, no more
    // The recovery also updates the suppliers, so later requests through them start with the new
    // token instead of running into another 401.
    EXPECT_EQ(apitest::await(a->resolve()), QStringLiteral("fresh-token"));
    EXPECT_EQ(apitest::await(b->resolve()), QStringLiteral("fresh-token"));
    EXPECT_TRUE(invalidations.empty());
}

TEST_F(AuthRecoveryTest, ATokenReadBeforeACompletedRecoveryReusesItAndANewerOneRecoversAgain)
{
    recoverWith(true);
    const auto early = supplier();
    // Resolving the supplier now ties it to the old token, before the recovery below takes place.
    EXPECT_EQ(apitest::await(client->resolveScopedAccessToken(early)), QStringLiteral("vantrel-demo-token"));

    script401(QStringLiteral("GET"), QStringLiteral("/echo/x"));
    apitest::await(client->getJson(QStringLiteral("/echo/x"), supplier()));
    EXPECT_EQ(recoveries, 1);

    // Its token predates that recovery: the cached result is used, no second refresh.
    script401(QStringLiteral("GET"), QStringLiteral("/echo/y"));
    EXPECT_EQ(apitest::await(client->getJson(QStringLiteral("/echo/y"), early))["authorization"], "Bearer fresh-token");
    EXPECT_EQ(recoveries, 1);

    // A request bound after the recovery that still gets 401 starts a new one.
    script401(QStringLiteral("GET"), QStringLiteral("/echo/z"));
    apitest::await(client->getJson(QStringLiteral("/echo/z"), supplier()));
    EXPECT_EQ(recoveries, 2);
}

// A successful refresh does not mean the write is repeated: PUT, PATCH, DELETE and a POST without
// an idempotency key come back to the caller with a code asking for a retry.
TEST_F(AuthRecoveryTest, WritesThatMayNotBeReplayedMustBeRepeatedAfterTheRefresh)
{
    recoverWith(true);
    struct Case {
        const char *name;
        QString method;
        // A function rather than a ready task, because a QCoro task starts running when it is
        // created, and the 401 has to be scripted before that.
        std::function<QCoro::Task<Json>()> run;
    };
    const QString path = QStringLiteral("/echo/write");
    const QList<Case> cases{
        {"put", QStringLiteral("PUT"), [&] { return client->putJson(path, supplier(), Json::object()); }},
        {"patch", QStringLiteral("PATCH"), [&] { return client->patchJson(path, supplier(), Json::object()); }},
        {"delete", QStringLiteral("DELETE"), [&] { return client->deleteJson(path, {.accessTokenSupplier = supplier()}); }},
        {"post without key", QStringLiteral("POST"), [&] { return client->postJson(path, supplier(), {.body = Json::object()}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The service is reset for each case, so the refresh has to be scripted again before the
        // request runs.
        service().reset();
        recoverWith(true);
        script401(c.method, path);
        const auto failure = apitest::failureOf(c.run());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), "AUTH_REQUEST_RETRY_REQUIRED");
        EXPECT_EQ(failure->kind(), ApiFailureKind::unknown);
        EXPECT_EQ(failure->message(), "登录状态已刷新，请重新执行这次操作。");
        // One request at the service proves that the write was not sent a second time behind the
        // caller's back.
        EXPECT_EQ(requestsTo(c.method, path).size(), 1u);
    }

    script401(QStringLiteral("POST"), path);
    // With an idempotency key the service can recognise a repeat, so this POST is replayed like a
    // GET.
    const Json replayed = apitest::await(
        client->postJson(path, supplier(), {.body = Json::object(), .idempotencyKey = QStringLiteral("k")}));
    EXPECT_EQ(replayed["authorization"], "Bearer fresh-token");
    EXPECT_TRUE(invalidations.empty());
}

TEST_F(AuthRecoveryTest, AFailedRecoveryOrASecond401EndsTheSession)
{
    // The refresh request itself succeeds, but the hook answers that nothing was recovered, and
    // that answer ends the session.
    recoverWith(false);
    script401(QStringLiteral("GET"), QStringLiteral("/echo/me"));
    const auto refused = apitest::failureOf(client->getJson(QStringLiteral("/echo/me"), supplier()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "AUTH_SESSION_EXPIRED");
    EXPECT_EQ(refused->kind(), ApiFailureKind::unauthenticated);
    EXPECT_EQ(refused->status(), 401);
    EXPECT_FALSE(refused->requestId());
    EXPECT_EQ(refused->message(), "登录状态已失效，请重新登录。");
    ASSERT_EQ(invalidations.size(), 1u);
    EXPECT_EQ(invalidations[0].code(), "AUTH_SESSION_EXPIRED");

    recoverWith(true);
    json again = kUnauthenticated;
    again["requestId"] = "req-replay";
    // Two 401s are needed: the first starts the recovery and the second answers the replay.
    script401(QStringLiteral("GET"), QStringLiteral("/echo/me"), 2, again);
    const auto second = apitest::failureOf(client->getJson(QStringLiteral("/echo/me"), supplier()));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code(), "AUTH_SESSION_EXPIRED");
    // The server's request id is carried into the new failure although its code is replaced.
    EXPECT_EQ(second->requestId(), QStringLiteral("req-replay"));
    // One more than before: each lost session is announced once.
    EXPECT_EQ(invalidations.size(), 2u);
}

TEST_F(AuthRecoveryTest, ARefreshThatFailsOnTheNetworkReachesTheCallerUnchanged)
{
    // Sets the hook by hand, because recoverWith would also script a successful refresh.
    recoveryHook = client->configureScopedAuthRecovery([this](ApiAuthRecoveryContext context) { return refresh(std::move(context), true); });
    // The connection is dropped instead of answered, and times = 0 makes that last through
    // possible retries.
    vantrel::test::ScriptedAnswer down{.method = QStringLiteral("POST"), .path = QStringLiteral("/auth/v1/token"),
                                       .times = 0, .abort = true};
    service().script(down);
    script401(QStringLiteral("GET"), QStringLiteral("/echo/me"));
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(client->getJson(QStringLiteral("/echo/me"), supplier()))), "API_OFFLINE");
    // A network failure says nothing about whether the session is still valid, so it must not sign
    // the user out.
    EXPECT_TRUE(invalidations.empty());
}

TEST_F(AuthRecoveryTest, A401WithoutRecoveryIsThrownAsMapped)
{
    // Stays in place, because two requests in this test use it.
    script401(QStringLiteral("GET"), QStringLiteral("/echo/me"), 0);
    // No recovery configured.
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(client->getJson(QStringLiteral("/echo/me"), supplier()))), "UNAUTHENTICATED");
    recoverWith(true);
    // Anonymous, or recovery turned off.
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(client->getJson(QStringLiteral("/echo/me"), nullptr))), "UNAUTHENTICATED");
    // Scripts are bound to a method, so the POST needs its own 401.
    script401(QStringLiteral("POST"), QStringLiteral("/echo/me"), 0);
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(
                  client->postJson(QStringLiteral("/echo/me"), supplier(), {.recoverAuthentication = false}))),
              "UNAUTHENTICATED");
    // The hook was available for the last two requests, so a count of 0 shows that they did not
    // use it.
    EXPECT_EQ(recoveries, 0);
    EXPECT_TRUE(invalidations.empty());
}

TEST_F(AuthRecoveryTest, APrincipalChangeDuringARequestDropsItsResponse)
{
    service().script(QStringLiteral("GET"), QStringLiteral("/echo/slow"), 200, {{"data", 1}}, json::object(), 300);
    const auto running = apitest::start(client->getJson(QStringLiteral("/echo/slow"), supplier()));
    // Waits until the service has the request, so that the account changes while the answer is
    // pending and not before the request is sent. The 200 that follows is then discarded.
    apitest::pumpUntil([&] { return !requestsTo(QStringLiteral("GET"), QStringLiteral("/echo/slow")).empty(); });
    client->updateAuthContext(QStringLiteral("user:someone-else"));
    const auto failure = apitest::failureOf(running);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), "AUTH_CONTEXT_CHANGED");
    EXPECT_EQ(failure->message(), "登录账号已切换，这次请求已取消，请重试。");
}

TEST_F(AuthRecoveryTest, ASignOutTransitionRefusesStandardRequestsUntilItSettles)
{
    std::vector<std::string> heard;
    // "begin 0" in the expected list means that the principal was already gone when the listener
    // was told about the start.
    auto remove = client->addAuthTransitionListener(
        [&] { heard.push_back("begin " + std::to_string(client->coordinator()->principal().has_value())); },
        [&](ApiAuthTransitionOutcome outcome) { heard.push_back(toString(outcome).toStdString()); });
    int resets = 0;
    const auto reset = client->addEntryStateReset([&] { ++resets; });

    service().script(QStringLiteral("GET"), QStringLiteral("/echo/slow"), 200, {{"data", 1}}, json::object(), 300);
    const auto inFlight = apitest::start(client->getJson(QStringLiteral("/echo/slow"), supplier()));
    // The request must be in flight when the transition starts, or the check below would only
    // cover refusal before sending.
    apitest::pumpUntil([&] { return !requestsTo(QStringLiteral("GET"), QStringLiteral("/echo/slow")).empty(); });
    const auto transition = client->beginAuthTransition();
    // The entry state is cleared at the start of the transition, without waiting for its outcome.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(inFlight)), "AUTH_CONTEXT_CHANGED");

    EXPECT_EQ(apitest::codeOf(apitest::failureOf(client->getJson(QStringLiteral("/echo/refused"), supplier()))),
              "AUTH_CONTEXT_CHANGED");
    // The refusal happens in the client, and the service sees nothing.
    EXPECT_TRUE(requestsTo(QStringLiteral("GET"), QStringLiteral("/echo/refused")).empty());

    // The transition's own request runs; the same with a supplier does not.
    service().script(QStringLiteral("POST"), QStringLiteral("/auth/dev-login"), 200, {{"data", {{"ok", true}}}},
                     json::object(), 0, 0);
    // This mode lets a request through during a transition, but only without a token supplier.
    const ApiPostOptions devLogin{.authMode = ApiRequestAuthMode::authenticationTransition, .body = Json{{"devUserKey", "k"}}};
    EXPECT_EQ(apitest::await(client->postJson(QStringLiteral("/auth/dev-login"), nullptr, devLogin)), (Json{{"ok", true}}));
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(client->postJson(QStringLiteral("/auth/dev-login"), supplier(), devLogin))),
              "AUTH_CONTEXT_CHANGED");

    transition->finishWithoutSession();
    EXPECT_EQ(heard, (std::vector<std::string>{"begin 0", "ApiAuthTransitionOutcome.finishedWithoutSession"}));
    // Once the transition has settled, ordinary requests run again, even though it ended without a
    // session.
    EXPECT_EQ(apitest::await(client->getJson(QStringLiteral("/echo/after"), supplier()))["path"], "/echo/after");
    // The listener writes into the local `heard`, so it is removed while that still exists.
    remove.cancel();
}

TEST_F(AuthRecoveryTest, ATransitionRequestOutsideTheAuthEndpointsIsAProgrammingError)
{
    const ApiPostOptions wrong{.authMode = ApiRequestAuthMode::authenticationTransition};
    const auto running = apitest::start(client->postJson(QStringLiteral("/users/me"), nullptr, wrong));
    // The task is finished at once, since the path is checked before the request has anything to
    // wait for.
    ASSERT_TRUE(running.isReady());
    try {
        // Rethrows the stored error. It is an ArgumentError and not an ApiFailure, so handling
        // meant for failed requests does not swallow it.
        running.result();
        ADD_FAILURE() << "expected an argument error";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(error.name(), "path");
        EXPECT_EQ(error.invalidValue(), "/users/me");
    }
    EXPECT_TRUE(service().requests().empty());
    // The query string is ignored for the match. The web-session path must match as a whole, so
    // one more segment after it is refused.
    EXPECT_TRUE(isAuthEndpointPath(QStringLiteral("/auth/v1/token?grant_type=refresh_token")));
    EXPECT_TRUE(isAuthEndpointPath(QStringLiteral("/users/me/web-session")));
    EXPECT_FALSE(isAuthEndpointPath(QStringLiteral("/users/me/web-session/x")));
}

TEST_F(AuthRecoveryTest, AnUpgradeRequiredAnswerFiresTheUpgradeHookAfterTheEntryStateIsCleared)
{
    // Both hooks write into one list, which makes their relative order visible.
    std::vector<std::string> order;
    const auto reset = client->addEntryStateReset([&] { order.push_back("reset"); });
    const auto upgrade =
        client->configureUpgradeRequired([&](const ApiFailure &failure) { order.push_back(failure.code().toStdString()); });
    service().script(QStringLiteral("GET"), QStringLiteral("/echo/old"), 426, {{"code", "CLIENT_UPGRADE_REQUIRED"}});
    const auto failure = apitest::failureOf(client->getJson(QStringLiteral("/echo/old"), supplier()));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), "CLIENT_UPGRADE_REQUIRED");
    EXPECT_EQ(failure->message(), "当前版本需要更新后才能继续使用 Vantrel。");
    EXPECT_EQ(order, (std::vector<std::string>{"reset", "CLIENT_UPGRADE_REQUIRED"}));

    // A 426 without the code is a plain validation failure.
    service().script(QStringLiteral("GET"), QStringLiteral("/echo/old"), 426);
    // The code is now built from the status, and `order` staying at 2 shows that neither hook ran
    // again.
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(client->getJson(QStringLiteral("/echo/old"), supplier()))), "HTTP_426");
    EXPECT_EQ(order.size(), 2u);
}

TEST(ApiAuthRecoveryCoordinatorTest, TransitionsAndContextUpdates)
{
    auto coordinator = std::make_shared<ApiAuthRecoveryCoordinator>();
    coordinator->updateAuthContext(QStringLiteral("user:a"));
    const quint64 generation = coordinator->authGeneration();
    coordinator->updateAuthContext(QStringLiteral("user:a"));
    EXPECT_EQ(coordinator->authGeneration(), generation); // the same principal changes nothing

    const auto first = coordinator->beginAuthTransition();
    coordinator->updateAuthContext(QStringLiteral("user:b")); // ignored during a transition
    EXPECT_FALSE(coordinator->principal());
    const auto second = coordinator->beginAuthTransition();
    // The second transition begins when the principal is already empty, so it has to take over
    // "user:a" from the first. Otherwise restoring would end without an account.
    EXPECT_EQ(second->previousPrincipal(), QStringLiteral("user:a"));

    int settled = 0;
    first->addOutcomeListener([&](ApiAuthTransitionOutcome) { ++settled; });
    first->restorePreviousContext(); // superseded: settles nothing
    EXPECT_TRUE(coordinator->isTransitionRunning());
    EXPECT_EQ(settled, 0);

    // Registered first on purpose: an exception from one listener must not keep the next one from
    // hearing the outcome, nor stop the context from being restored.
    second->addOutcomeListener([](ApiAuthTransitionOutcome) { throw std::runtime_error("listener"); });
    second->addOutcomeListener([&](ApiAuthTransitionOutcome outcome) {
        EXPECT_EQ(outcome, ApiAuthTransitionOutcome::restoredPreviousContext);
        ++settled;
    });
    second->restorePreviousContext();
    EXPECT_FALSE(coordinator->isTransitionRunning());
    EXPECT_EQ(coordinator->principal(), QStringLiteral("user:a"));
    EXPECT_EQ(settled, 1);
    // A transition settles once. If this call still had an effect, it would clear the principal
    // that was just restored.
    second->finishWithoutSession(); // already settled
    EXPECT_EQ(coordinator->principal(), QStringLiteral("user:a"));
    EXPECT_EQ(toString(ApiRequestAuthMode::authenticationTransition), "ApiRequestAuthMode.authenticationTransition");
}

} // namespace
