/*
 * Sends calls through the client to a scripted local service and checks both ends: what the
 * service received and what the caller got back. A test signs in if it needs the supplier's
 * bearer, scripts an answer for a method and path, awaits the call, then reads the recorded
 * requests through requestsTo. The paths under /echo are used without a script and answer with a
 * description of the request itself. Refused answers reach the tests as ApiFailure, whose code,
 * kind and message they compare.
 */
#include "api_test_support.h"

#include "core/network/api_client_failures.h"
#include "core/network/api_client_provider.h"
#include "base/providers/provider_container.h"

using namespace std::chrono_literals;
using apitest::json;
using apitest::kIdentity;

namespace {

class VantrelApiClientTest : public apitest::ApiClientTest {};

// One client call reduced to a common signature, so that a single loop can run every HTTP method
// with the same supplier. The method is kept beside it to find the request in the service's log.
struct Operation {
    const char *name;
    QString method;
    std::function<QCoro::Task<Json>(VantrelApiClient &, std::shared_ptr<ApiAccessTokenSupplier>)> run;
};

// The list is built on the first call and then shared. The lambdas take the supplier as auto, and
// the type of run settles what it is. Delete differs from the rest: its supplier goes in the
// options, not in a positional argument.
const QList<Operation> &operations()
{
    static const QList<Operation> all{
        {"get", QStringLiteral("GET"),
         [](VantrelApiClient &c, auto s) { return c.getData<Json>(QStringLiteral("/echo/op"), s, kIdentity); }},
        {"post", QStringLiteral("POST"),
         [](VantrelApiClient &c, auto s) {
             return c.postData<Json>(QStringLiteral("/echo/op"), s, kIdentity, {.body = Json{{"a", 1}}});
         }},
        {"put", QStringLiteral("PUT"),
         [](VantrelApiClient &c, auto s) { return c.putData<Json>(QStringLiteral("/echo/op"), s, Json{{"a", 1}}, kIdentity); }},
        {"patch", QStringLiteral("PATCH"),
         [](VantrelApiClient &c, auto s) {
             return c.patchData<Json>(QStringLiteral("/echo/op"), s, Json{{"a", 1}}, kIdentity);
         }},
        {"delete", QStringLiteral("DELETE"),
         [](VantrelApiClient &c, auto s) {
             return c.deleteData<Json>(QStringLiteral("/echo/op"), kIdentity, {.accessTokenSupplier = s});
         }},
    };
    return all;
}

TEST_F(VantrelApiClientTest, EveryOperationCarriesTheIdentityHeadersAndTheBearerOfItsSupplier)
{
    signIn();
    const json expectedIdentity{{"x-vantrel-client-platform", "windows"},
                                {"x-vantrel-client-version", "0.1.0"},
                                {"x-vantrel-client-build", "1"},
                                {"x-vantrel-client-commit", "development"},
                                {"x-vantrel-scene-contract", "3"}};
    for (const Operation &operation : operations()) {
        SCOPED_TRACE(operation.name);
        service().reset();
        const Json data = apitest::await(operation.run(*client, supplier()));
        EXPECT_EQ(data["method"], operation.method.toStdString());
        const json seen = requestsTo(operation.method, QStringLiteral("/echo/op"));
        // Must stop the test on a mismatch, because seen[0] below is not valid on an empty array.
        ASSERT_EQ(seen.size(), 1u);
        const json &headers = seen[0]["headers"];
        EXPECT_EQ(headers["accept"], "application/json");
        for (const auto &[name, value] : expectedIdentity.items()) {
            EXPECT_EQ(headers[name], value) << name;
        }
        EXPECT_EQ(headers["authorization"], "Bearer vantrel-demo-token");
        // No call in the list gives an idempotency key, so the header has to be absent, not
        // present and empty.
        EXPECT_FALSE(headers.contains("idempotency-key"));
        EXPECT_FALSE(headers.contains("cookie"));
    }
}

TEST_F(VantrelApiClientTest, AnonymousReadsSendNoBearerAndExplicitTokensDo)
{
    // A null supplier makes the read anonymous; the echoed authorization is then null.
    const Json anonymous = apitest::await(client->getData<Json>(QStringLiteral("/echo/public"), nullptr, kIdentity));
    EXPECT_TRUE(anonymous["authorization"].is_null());

    // The token in the options is enough by itself: this test neither signs in nor passes a
    // supplier.
    const Json explicitToken = apitest::await(
        client->deleteData<Json>(QStringLiteral("/echo/session"), kIdentity, {.accessToken = QStringLiteral("tok-1")}));
    EXPECT_EQ(explicitToken["authorization"], "Bearer tok-1");
}

TEST_F(VantrelApiClientTest, IdempotencyKeyQueryAndBodyAsGiven)
{
    signIn();
    // The query already in the path and the added parameters must end up in one query. The added
    // value has to be percent-encoded: sent raw, "a&b=c 汀" would split into q=a and b=c 汀 and the
    // comparison below would fail.
    apitest::await(client->getData<Json>(
        QStringLiteral("/echo/query?fixed=1"), supplier(), kIdentity,
        {.idempotencyKey = QString(), .queryParameters = {{QStringLiteral("q"), QStringLiteral("a&b=c 汀")}}}));
    const json get = requestsTo(QStringLiteral("GET"), QStringLiteral("/echo/query"))[0];
    EXPECT_EQ(get["headers"]["idempotency-key"], ""); // an empty key is still sent
    EXPECT_EQ(get["query"], json({{"fixed", "1"}, {"q", "a&b=c 汀"}}));

    apitest::await(client->postData<Json>(QStringLiteral("/echo/post"), supplier(), kIdentity,
                                          {.body = Json{{"z", 1}, {"a", 2}}, .idempotencyKey = QStringLiteral("k-1")}));
    const json post = requestsTo(QStringLiteral("POST"), QStringLiteral("/echo/post"))[0];
    EXPECT_EQ(post["headers"]["idempotency-key"], "k-1");
    EXPECT_EQ(post["headers"]["content-type"], "application/json");
    // Compared as text, since comparing parsed objects could hide a changed key order.
    EXPECT_EQ(post["bodyText"], R"({"z":1,"a":2})"); // the caller's key order
}

TEST_F(VantrelApiClientTest, TheEnvelopeIsUnwrappedOrRefused)
{
    // A data member that is null still counts as an envelope: the decoder runs on the null, and
    // its 7 is what the caller gets. A missing data member, by contrast, is refused in the first
    // row below.
    service().script(QStringLiteral("GET"), QStringLiteral("/null-data"), 200, {{"data", nullptr}});
    bool sawNull = false;
    const int decoded = apitest::await(client->getData<int>(QStringLiteral("/null-data"), nullptr, [&](const Json &data) {
        sawNull = data.is_null();
        return 7;
    }));
    EXPECT_TRUE(sawNull);
    EXPECT_EQ(decoded, 7);

    // Four ways to have no envelope: an object without data, a root that is an array, no body at
    // all, and text that is not JSON. A success status does not help; each ends in the same code,
    // kind and message.
    const QList<std::pair<const char *, vantrel::test::ScriptedAnswer>> broken{
        {"no data", {.path = QStringLiteral("/bad"), .body = json{{"items", json::array()}}}},
        {"array", {.path = QStringLiteral("/bad"), .body = json::array({1, 2})}},
        {"empty 204", {.path = QStringLiteral("/bad"), .status = 204}},
        {"html", {.path = QStringLiteral("/bad"), .text = std::string("<html></html>")}},
    };
    for (const auto &[name, answer] : broken) {
        SCOPED_TRACE(name);
        service().script(answer);
        const auto failure = apitest::failureOf(client->getData<Json>(QStringLiteral("/bad"), nullptr, kIdentity));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), "INVALID_API_ENVELOPE");
        EXPECT_EQ(failure->kind(), ApiFailureKind::invalidResponse);
        EXPECT_EQ(failure->message(), "暂时无法读取服务返回的内容，请稍后重试。");
    }
}

TEST_F(VantrelApiClientTest, DecodeErrorsAndServiceFailuresReachTheCaller)
{
    // An exception thrown by the decoder passes through with its own type; it is not turned into
    // an ApiFailure.
    EXPECT_THROW(apitest::await(client->getData<int>(QStringLiteral("/echo/x"), nullptr,
                                                     [](const Json &) -> int { throw std::logic_error("decode"); })),
                 std::logic_error);

    // The code and request id come from the body of the answer, while the status is kept beside
    // them.
    service().script(QStringLiteral("GET"), QStringLiteral("/missing"), 404,
                     {{"code", "VOICE_ROOM_NOT_FOUND"}, {"requestId", "req-9"}});
    const auto failure = apitest::failureOf(client->getData<Json>(QStringLiteral("/missing"), nullptr, kIdentity));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), ApiFailureKind::notFound);
    EXPECT_EQ(failure->code(), "VOICE_ROOM_NOT_FOUND");
    EXPECT_EQ(failure->requestId(), QStringLiteral("req-9"));
    EXPECT_EQ(failure->status(), 404);
}

TEST_F(VantrelApiClientTest, ConditionalReadsSendTheTagAndAccept304)
{
    signIn();
    const QString path = QStringLiteral("/islands/isl_1/scene");
    service().script(QStringLiteral("GET"), path, 200, {{"data", {{"v", 1}}}}, {{"ETag", "\"v1\""}});
    // With no tag to send, the request goes out without If-None-Match, which the last check of
    // this step confirms.
    const auto first = apitest::await(client->getConditionalData<Json>(path, supplier(), kIdentity, QString()));
    EXPECT_FALSE(first.notModified);
    EXPECT_EQ(first.data, (Json{{"v", 1}}));
    EXPECT_EQ(first.entityTag, QStringLiteral("\"v1\""));
    EXPECT_FALSE(requestsTo(QStringLiteral("GET"), path)[0]["headers"].contains("if-none-match"));

    // The 304 brings a different tag from the one sent, and the result must hold the new one,
    // "v1b", with no data.
    service().script(QStringLiteral("GET"), path, 304, nullptr, {{"ETag", "\"v1b\""}});
    const auto same = apitest::await(client->getConditionalData<Json>(path, supplier(), kIdentity, QStringLiteral("\"v1\"")));
    EXPECT_TRUE(same.notModified);
    EXPECT_FALSE(same.data);
    EXPECT_EQ(same.entityTag, QStringLiteral("\"v1b\""));
    // The log keeps growing during the test, so index 1 is the second read of this path. Another
    // read added above would shift it.
    EXPECT_EQ(requestsTo(QStringLiteral("GET"), path)[1]["headers"]["if-none-match"], "\"v1\"");

    service().script(QStringLiteral("GET"), path, 304);
    const auto untagged = apitest::await(client->getConditionalData<Json>(path, supplier(), kIdentity, QStringLiteral("\"v1\"")));
    EXPECT_TRUE(untagged.notModified);
    EXPECT_EQ(untagged.entityTag, QStringLiteral("\"v1\"")); // the tag that was sent

    // A plain read does not take 304 as success.
    service().script(QStringLiteral("GET"), path, 304);
    // The answer has no error code of its own, so the code is made from the status: HTTP_304 here,
    // HTTP_302 in the redirect test below.
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(client->getData<Json>(path, supplier(), kIdentity))), "HTTP_304");
}

TEST_F(VantrelApiClientTest, ARedirectToAnotherOriginNeverCarriesTheBearerToken)
{
    signIn();
    // The target keeps the service's port, so if the redirect were followed, the request would
    // show up in the very log that is searched below.
    const QString elsewhere = QStringLiteral("http://localhost:%1/echo/stolen").arg(service().port());
    service().script(QStringLiteral("GET"), QStringLiteral("/go-away"), 302, nullptr, {{"Location", elsewhere.toStdString()}});
    const auto failure = apitest::failureOf(client->getData<Json>(QStringLiteral("/go-away"), supplier(), kIdentity));
    EXPECT_EQ(apitest::codeOf(failure), "HTTP_302");
    // An empty search result passes too: the rule is that no request to the other origin has the
    // bearer, whether or not one was made.
    for (const json &entry : service().requests()) {
        if (entry["path"] == "/echo/stolen") {
            EXPECT_FALSE(entry["headers"].contains("authorization"));
        }
    }

    // A relative Location stays on the same origin, so this redirect is followed and keeps the
    // bearer.
    service().script(QStringLiteral("GET"), QStringLiteral("/moved"), 307, nullptr, {{"Location", "/echo/here"}});
    const Json here = apitest::await(client->getData<Json>(QStringLiteral("/moved"), supplier(), kIdentity));
    EXPECT_EQ(here["path"], "/echo/here");
    EXPECT_EQ(here["authorization"], "Bearer vantrel-demo-token");
}

TEST_F(VantrelApiClientTest, TimeOutsAndDroppedConnectionsAreOfflineFailures)
{
    service().script(QStringLiteral("GET"), QStringLiteral("/slow"), 200, {{"data", 1}}, json::object(), 3000);
    // Started without awaiting, because the call cannot finish until the test moves the clock.
    const auto running = apitest::start(client->getData<Json>(QStringLiteral("/slow"), nullptr, kIdentity));
    // The request has to reach the service before the clock moves, so that the time advanced falls
    // in the wait for the response.
    apitest::pumpUntil([&] { return !requestsTo(QStringLiteral("GET"), QStringLiteral("/slow")).empty(); });
    scheduler->advance(ApiRequestTransport::receiveTimeout);
    const auto timeout = apitest::failureOf(running);
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->code(), "API_TIMEOUT");
    EXPECT_TRUE(timeout->isTimeout());

    // A dropped connection gets its own code, API_OFFLINE, apart from the API_TIMEOUT above.
    vantrel::test::ScriptedAnswer dropped{.path = QStringLiteral("/dropped"), .times = 0, .abort = true};
    service().script(dropped);
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(client->getData<Json>(QStringLiteral("/dropped"), nullptr, kIdentity))),
              "API_OFFLINE");
}

TEST_F(VantrelApiClientTest, EarlyResponsesDecodeLikeAGetOfTheReleasePolicy)
{
    // An early response is a JSON record of status and body text, not a live answer. Its body goes
    // through the same envelope, so only the content of data comes back.
    const Json ok{{"status", 200}, {"bodyText", R"({"data":{"minimum":"1.0.0"}})"}};
    EXPECT_EQ(client->decodeEarlyHttpData(ok), (Json{{"minimum", "1.0.0"}}));

    // Returns the code of the failure, or a marker text when decoding succeeds, so that both
    // outcomes can be compared in one line.
    auto codeOfEarly = [&](const Json &early) -> QString {
        try {
            (void)client->decodeEarlyHttpData(early);
        } catch (const ApiFailure &failure) {
            return failure.code();
        }
        return QStringLiteral("<none>");
    };
    EXPECT_EQ(codeOfEarly(Json{{"transportError", "timeout"}}), "API_TIMEOUT");
    EXPECT_EQ(codeOfEarly(Json{{"transportError", "socket"}}), "API_OFFLINE");
    // 99 and 600 lie just outside the range of HTTP statuses, 200.5 is not whole, "200" is text,
    // and 1e300 fits no integer type. The real 200.0 further down is accepted because it is whole.
    for (const Json &status : {Json(200.5), Json(99), Json(600), Json("200"), Json(1e300)}) {
        EXPECT_EQ(codeOfEarly(Json{{"status", status}, {"bodyText", R"({"data":1})"}}), "INVALID_API_DATA") << status.dump();
    }
    EXPECT_EQ(codeOfEarly(Json{{"status", 200.0}, {"bodyText", R"({"data":1})"}}), "<none>");
    // The framing takes 11 bytes, nine before the x's and two after, so 262134 x's give 262145
    // bytes, one more than 256 * 1024. The text is a valid envelope; its length alone gets it
    // refused.
    const std::string huge = R"({"data":")" + std::string(262145 - 11, 'x') + R"("})";
    ASSERT_EQ(huge.size(), 262145u);
    EXPECT_EQ(codeOfEarly(Json{{"status", 200}, {"bodyText", huge}}), "INVALID_API_ENVELOPE");
    EXPECT_EQ(codeOfEarly(Json{{"status", 200}, {"bodyText", "not json"}}), "INVALID_API_ENVELOPE");

    // A 503 needs no body to become a server failure. The retryAfter text "30" is parsed to 30
    // seconds and also ends the message shown to the user.
    try {
        (void)client->decodeEarlyHttpData(Json{{"status", 503}, {"retryAfter", "30"}});
        ADD_FAILURE() << "expected a failure";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.kind(), ApiFailureKind::server);
        EXPECT_EQ(failure.retryAfter(), std::chrono::seconds(30));
        EXPECT_TRUE(failure.message().endsWith(QStringLiteral(" 请在 30 秒后手动重试。")));
    }
}

TEST_F(VantrelApiClientTest, TheProviderBuildsOneClientFromTheConfigurationAndTheScheduler)
{
    // The overrides point the container at the local service and the test's scheduler, so the
    // client it builds can really fetch /echo/p.
    providers::ProviderContainer container(*scheduler, {overrideAppConfig(localConfig()), async::overrideScheduler(*scheduler)});
    const auto apiClient = container.read<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
    // Equal shared pointers mean that both reads gave the same client. The next check asks the
    // same of the CSRF store, which must be the one the rest of the container sees.
    EXPECT_EQ(apiClient, container.read<std::shared_ptr<VantrelApiClient>>(apiClientProvider));
    EXPECT_EQ(apiClient->transport()->csrfStore(), container.read<std::shared_ptr<WebSessionCsrfStore>>(webSessionCsrfStoreProvider));
    EXPECT_EQ(apitest::await(apiClient->getData<Json>(QStringLiteral("/echo/p"), nullptr, kIdentity))["path"], "/echo/p");
    EXPECT_FALSE(apitest::await(apiClient->authorizeInitialEntryRead()));
}

} // namespace
