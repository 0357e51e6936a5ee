/*
 * Exercises an HTTP test service through the LocalServiceTest fixture: send() issues a request and
 * returns a ServiceExchange whose status, headers and JSON are compared. Answers registered with
 * script() take precedence over the route table until their count is used up, and those for the
 * same method and path are consumed in the order they were registered. The request log and world
 * are read back to see what the service received and holds. The last test builds its own
 * LocalService instead, because it needs one that fails to start.
 */
#include "support/local_service.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <stdexcept>

namespace vantrel::test {
namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;
using nlohmann::json;

// The token goes in verbatim after the scheme and one space, so an empty token gives a header that
// ends in that space.
Headers bearer(const QByteArray &token)
{
    return {{"Authorization", "Bearer " + token}};
}

// Adds nothing to LocalServiceTest; it only gives these tests a suite name of their own.
class LocalServiceFixtureTest : public LocalServiceTest
{
};

TEST_F(LocalServiceFixtureTest, HealthAnswersWithoutEnvelope)
{
    const ServiceExchange health = service().send("GET", QStringLiteral("/health"));
    EXPECT_EQ(health.status, 200);
    // The whole body is compared, so wrapping it in a data object, as /users/me does, or adding a
    // key fails here.
    EXPECT_EQ(health.json(), json({{"ok", true}}));
    EXPECT_EQ(service().baseUrl().host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(service().baseUrl().port(), service().port());
}

TEST_F(LocalServiceFixtureTest, ScriptedAnswerCarriesStatusHeadersBodyAndDelayOnce)
{
    const json failure{{"code", "RATE_LIMITED"}, {"message", "slow down"}, {"requestId", "req-scripted"}};
    // The last two arguments are the delay in milliseconds and the number of requests to serve:
    // 250 ms, once.
    service().script(QStringLiteral("GET"), QStringLiteral("/unrouted/isl_tinglan_0001"), 429, failure,
                     {{"Retry-After", "120"}}, 250, 1);

    QElapsedTimer clock;
    clock.start();
    // The script was registered without a query string and still answers this request, so
    // ?view=summary takes no part in the match.
    const ServiceExchange scripted =
        service().send("GET", QStringLiteral("/unrouted/isl_tinglan_0001?view=summary"));
    // The bound is 10 ms below the scripted 250 ms, so a timer that fires slightly early does not
    // fail the test.
    EXPECT_GE(clock.elapsed(), 240);
    EXPECT_EQ(scripted.status, 429);
    EXPECT_EQ(scripted.header("retry-after"), QByteArray("120"));
    EXPECT_EQ(scripted.json(), failure);

    // Used up: the next request reaches the route table, which has no such route.
    const ServiceExchange after = service().send("GET", QStringLiteral("/unrouted/isl_tinglan_0001"));
    EXPECT_EQ(after.status, 404);
    const json body = after.json();
    EXPECT_EQ(body["code"], "NOT_FOUND");
    // The expected id is read from the response header, because the body must repeat whatever id
    // this exchange was given.
    EXPECT_EQ(body["requestId"], after.header("x-request-id").toStdString());
}

TEST_F(LocalServiceFixtureTest, ScriptsAnswerInOrderForTheirCountThenGiveWayToTheRoute)
{
    service().script(QStringLiteral("GET"), QStringLiteral("/users/me"), 503,
                     {{"code", "SERVICE_UNAVAILABLE"}}, json::object(), 0, 2);
    // This answer has a raw text body instead of JSON. No count is set here, and the statuses
    // checked below require it to serve exactly one request.
    ScriptedAnswer page;
    page.path = QStringLiteral("/users/me");
    page.status = 502;
    page.text = "<html><body>Bad gateway</body></html>";
    page.headers = {{"Content-Type", "text/html"}, {"Retry-After", json::array({"5", "6"})}};
    service().script(page);
    // Another method on the same path is not matched.
    service().script(QStringLiteral("PATCH"), QStringLiteral("/users/me"), 422, {{"code", "VALIDATION_ERROR"}});

    QList<int> statuses;
    ServiceExchange last;
    // Four requests walk through the queue: 503 twice, 502 once, then the real route with 200. The
    // token is needed for the fourth, which reaches the route and would get 401 without it.
    for (int i = 0; i < 4; ++i) {
        last = service().send("GET", QStringLiteral("/users/me"), {}, bearer(LocalService::sampleToken));
        statuses.append(last.status);
        // Index 2 is the third request, the first one after both 503 answers are spent.
        if (i == 2) {
            EXPECT_EQ(last.body, QByteArray("<html><body>Bad gateway</body></html>"));
            // Sent as two header lines; Qt folds repeated headers into one comma-separated value.
            EXPECT_EQ(last.header("retry-after"), QByteArray("5, 6"));
        }
    }
    EXPECT_EQ(statuses, (QList<int>{503, 503, 502, 200}));
    EXPECT_EQ(last.json()["data"]["id"], LocalService::sampleUserId);
}

TEST_F(LocalServiceFixtureTest, RequestLogHoldsMethodPathQueryHeadersAndBody)
{
    const json sent{{"displayName", "新名字"}, {"avatarMediaId", nullptr}};
    Headers headers = bearer(LocalService::sampleToken);
    headers.emplaceBack("Idempotency-Key", "idem-1");
    service().send("PATCH", QStringLiteral("/users/me?source=profile&tag=a&tag=b"),
                   QByteArray::fromStdString(sent.dump()), headers);
    service().send("POST", QStringLiteral("/monitoring/client-events"), "not json",
                   {{"Content-Type", "text/plain"}});

    const json patches = service().requests(QStringLiteral("PATCH"), QStringLiteral("/users/me"));
    // An ASSERT, because indexing a const json array past its end is undefined behaviour.
    ASSERT_EQ(patches.size(), 1u);
    const json &entry = patches[0];
    EXPECT_EQ(entry["kind"], "http");
    // A query key given once is logged as a string, a repeated one as an array in request order,
    // so tag=a&tag=b becomes a list of "a" and "b".
    EXPECT_EQ(entry["query"], json({{"source", "profile"}, {"tag", {"a", "b"}}}));
    // Header names are logged in lower case whatever case they were sent in; the values stay
    // unchanged.
    EXPECT_EQ(entry["headers"]["authorization"], "Bearer vantrel-demo-token");
    EXPECT_EQ(entry["headers"]["idempotency-key"], "idem-1");
    // A JSON body is logged parsed, so it compares by value. The text/plain body sent second is
    // kept as a string.
    EXPECT_EQ(entry["body"], sent);

    // Without a filter the log holds both requests in the order they were sent.
    const json all = service().requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["method"], "PATCH");
    EXPECT_EQ(all[1]["path"], "/monitoring/client-events");
    EXPECT_EQ(all[1]["body"], "not json");
}

TEST_F(LocalServiceFixtureTest, CurrentUserOfTheSampleToken)
{
    const ServiceExchange me =
        service().send("GET", QStringLiteral("/users/me"), {}, bearer(LocalService::sampleToken));
    ASSERT_EQ(me.status, 200);
    // Equality covers the full document: avatarMediaId must be present as null, and no further key
    // may appear.
    const json expected = json::parse(R"({"data": {
        "id": "usr_demo_0001",
        "displayName": "澜屿旅人",
        "avatarMediaId": null,
        "ops": {"canAccess": false},
        "defaultIsland": {
          "id": "isl_tinglan_0001", "name": "汀澜屿·初岚",
          "memberCount": 2, "activeMemberCount": 1, "interactionIntensity": 0.35,
          "buildingCount": 3, "decorationCount": 5, "hasActiveVoiceRoom": false}}})");
    EXPECT_EQ(me.json(), expected);
}

TEST_F(LocalServiceFixtureTest, CurrentUserRefusesMissingOrUnknownCredentials)
{
    // The last row has the right scheme with nothing after it, which must be refused just like a
    // missing header.
    const QList<std::pair<const char *, Headers>> cases{
        {"no header", {}},
        {"unknown token", bearer("not-a-token")},
        {"another scheme", {{"Authorization", "Basic dmFudHJlbA=="}}},
        {"empty bearer", {{"Authorization", "Bearer "}}},
    };
    for (const auto &[name, headers] : cases) {
        SCOPED_TRACE(name);
        const ServiceExchange me = service().send("GET", QStringLiteral("/users/me"), {}, headers);
        EXPECT_EQ(me.status, 401);
        const json body = me.json();
        EXPECT_EQ(body["code"], "UNAUTHENTICATED");
        EXPECT_TRUE(body["message"].is_string());
        EXPECT_EQ(body["requestId"], me.header("x-request-id").toStdString());
    }
}

TEST_F(LocalServiceFixtureTest, ResetClearsScriptsAndTheLog)
{
    // The method "*" matches the GET below, and a count of 0 does not keep the script from
    // answering.
    service().script(QStringLiteral("*"), QStringLiteral("/health"), 500, nullptr, json::object(), 0, 0);
    EXPECT_EQ(service().send("GET", QStringLiteral("/health")).status, 500);
    service().reset();
    // The log is checked before the next send(), which would add an entry of its own.
    EXPECT_EQ(service().requests(), json::array());
    EXPECT_EQ(service().send("GET", QStringLiteral("/health")).status, 200);
    EXPECT_EQ(service().world()["users"][0]["displayName"], "澜屿旅人");
}

TEST_F(LocalServiceFixtureTest, ControlFailuresThrow)
{
    // No socket is connected yet; an unknown namespace or a malformed script is refused.
    EXPECT_EQ(service().emitEvent(QStringLiteral("realtime"), QStringLiteral("realtime.event"),
                                  {{"event", "x"}}),
              0);
    // A refused control call surfaces as an exception, while having no socket to deliver to is an
    // ordinary result of 0.
    EXPECT_THROW(service().emitEvent(QStringLiteral("nowhere"), QStringLiteral("x"), nullptr),
                 std::runtime_error);
    EXPECT_THROW(service().script(QStringLiteral("GET"), QStringLiteral("no-slash"), 200),
                 std::runtime_error);
}

TEST(LocalServiceStartup, ReportsAServiceThatCannotStart)
{
    LocalService::Options options;
    options.worldPath = QStringLiteral("/nonexistent/world.json");
    // Construction itself does not throw when the world file is missing. The failure is held in
    // startupError(), and a later control call such as reset() throws.
    LocalService broken(options);
    EXPECT_FALSE(broken.isRunning());
    EXPECT_FALSE(broken.startupError().isEmpty());
    EXPECT_THROW(broken.reset(), std::runtime_error);
}

} // namespace
} // namespace vantrel::test
