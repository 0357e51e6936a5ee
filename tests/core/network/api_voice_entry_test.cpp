/*
 * Checks how a client picks between two ways into a voice room: the canonical API path and a
 * direct path that a health probe must first warm. The local service plays both ends, and the
 * route member of its answer tells which path an entry took. Probes, entries and the diagnostics
 * list are then compared, since together they show whether the client waited, fell back or stayed
 * silent. Route age and probe timeouts follow the virtual scheduler, while delayed answers take
 * real time. The last tests call the path matcher and the probe function directly, without a
 * client.
 */
#include "api_test_support.h"

#include "core/network/api_voice_entry_preparation.h"
#include "core/network/probe_voice_direct_signaling.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace std::chrono_literals;
using apitest::json;

namespace {

const QString kEntry = QStringLiteral("/voice-rooms/vr_1/enter");
// The same room path behind the /voice-entry prefix. SetUp scripts only the canonical path; left
// unscripted, this one is answered with the route "direct".
const QString kDirectEntry = QStringLiteral("/voice-entry/voice-rooms/vr_1/enter");

// A production build whose voice mesh endpoint is played by the local service itself: its
// "/health" and "/voice-entry/..." stand in for the mesh, the rest is the API.
class VoiceEntryTest : public apitest::ApiClientTest {
protected:
    void SetUp() override
    {
        ApiClientTest::SetUp();
        // Replaces the client the base class made from local settings. This must happen before
        // signIn(), which binds the reader and principal to whatever client the member holds then.
        client = makeClient(productionConfig(), {.voiceEntryOrigin = service().baseUrl()});
        signIn();
        // This answer has to serve as many entries as a test makes; the slow-probe test enters
        // three times on it.
        service().script(QStringLiteral("POST"), kEntry, 200, {{"data", {{"route", "canonical"}}}}, json::object(), 0, 0);
    }

    // Together these values make the direct route available, with the production origin naming the
    // very service the client calls. They are returned as settings, not as a finished config, so
    // that a test can change one before building.
    [[nodiscard]] AppConfigSettings productionSettings() const
    {
        AppConfigSettings s = AppConfigSettings::localService(static_cast<quint16>(service().port()));
        s.environment = QStringLiteral("production");
        s.appVersion = QStringLiteral("1.2.3");
        s.buildNumber = QStringLiteral("42");
        s.sourceCommit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        s.devLoginAllowed = QStringLiteral("false");
        s.productionApiOrigin = service().baseUrl().toString() + u'/';
        s.voiceMeshHost = QStringLiteral("127.0.0.1");
        return s;
    }
    [[nodiscard]] AppConfig productionConfig() const { return AppConfig::fromSettings(productionSettings()); }

    // The idempotency key matters beyond the header check: it is what lets the canonical route
    // send an entry again after a token refresh.
    QCoro::Task<Json> enter(const std::optional<QString> &key = QStringLiteral("enter-1"))
    {
        return client->postJson(kEntry, supplier(), {.body = Json{{"password", nullptr}}, .idempotencyKey = key});
    }

    std::string routeOfLastEntry() const
    {
        const QList<Json> timings = client->voiceEntryDiagnostics();
        return timings.isEmpty() ? std::string("<none>") : timings.last().value("route", std::string("<none>"));
    }

    // Waits until the warming has settled, which says nothing about its result: a failed probe
    // does not fail the task. Tests that need to know look at currentScope() or at the route of
    // the next entry.
    void warm() { apitest::await(client->prepareNativeVoiceEntry()); }
    [[nodiscard]] size_t probes() { return requestsTo(QStringLiteral("GET"), QStringLiteral("/health")).size(); }
};

// Three entries see the route fresh, stale with a good probe, and stale with a failed one. Each
// jump of 31 s passes the 30 s limit, and each stale entry costs one probe, hence 1, 2 and 3.
TEST_F(VoiceEntryTest, AWarmedRouteCarriesTheEntryDirectlyFor30Seconds)
{
    warm();
    ASSERT_EQ(probes(), 1u);
    // The probe goes out without the user's token; it names the client build only.
    const json probe = requestsTo(QStringLiteral("GET"), QStringLiteral("/health"))[0];
    EXPECT_FALSE(probe["headers"].contains("authorization"));
    EXPECT_EQ(probe["headers"]["x-vantrel-client-build"], "42");

    EXPECT_EQ(apitest::await(enter())["route"], "direct");
    const json direct = requestsTo(QStringLiteral("POST"), kDirectEntry)[0];
    EXPECT_EQ(direct["headers"]["authorization"], "Bearer vantrel-demo-token");
    EXPECT_EQ(direct["headers"]["idempotency-key"], "enter-1");
    EXPECT_EQ(direct["body"], json({{"password", nullptr}}));

    const Json timing = client->voiceEntryDiagnostics().last();
    // Json keeps the order of insertion, so the list checks the order of the members as well as
    // their names. preparationMs is absent because a warm route needs no waiting.
    std::vector<std::string> keys;
    for (const auto &[key, value] : timing.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"startedAt", "outcome", "route", "dispatchedAtMs", "requestMs", "totalMs"}));
    EXPECT_EQ(timing["outcome"], "SUCCESS");
    EXPECT_EQ(timing["route"], "DIRECT");
    // Nothing has advanced the scheduler yet, so this is the fixed time at which its clock starts.
    EXPECT_EQ(timing["startedAt"], "2027-01-15T08:00:00.000Z");

    // Stale after 30 s: the next entry waits for a new probe and goes direct again when it answers 200.
    scheduler->advance(31s);
    EXPECT_EQ(apitest::await(enter())["route"], "direct");
    EXPECT_EQ(probes(), 2u);
    EXPECT_TRUE(client->voiceEntryDiagnostics().last().contains("preparationMs"));

    // Stale again, and the new probe fails: the entry goes the normal way.
    scheduler->advance(31s);
    service().script(QStringLiteral("GET"), QStringLiteral("/health"), 503);
    EXPECT_EQ(apitest::await(enter())["route"], "canonical");
    EXPECT_EQ(routeOfLastEntry(), "CANONICAL");
    EXPECT_EQ(probes(), 3u);
}

// A route that was never warm differs from a stale one: the entry goes the canonical way at once
// and starts no probe of its own.
TEST_F(VoiceEntryTest, AProbeThatIsNot200OrTooSlowLeavesTheRouteCold)
{
    // 204 is a success status too, which shows that only an exact 200 warms the route.
    for (const int status : {204, 503}) {
        SCOPED_TRACE(status);
        service().script(QStringLiteral("GET"), QStringLiteral("/health"), status, {{"ok", true}});
        warm();
        EXPECT_FALSE(client->transport()->voiceEntryPreparation()->currentScope());
        EXPECT_EQ(apitest::await(enter())["route"], "canonical");
        EXPECT_FALSE(client->voiceEntryDiagnostics().last().contains("preparationMs")); // nothing awaited
    }

    // The 2 s delay is real time, so the answer is still outstanding when the virtual timeout
    // strikes.
    service().script(QStringLiteral("GET"), QStringLiteral("/health"), 200, {{"ok", true}}, json::object(), 2000);
    const auto warming = client->prepareNativeVoiceEntry();
    // The loop above has already logged two probes, so the third is the slow one. It must be under
    // way before the clock moves, or the timeout would not meet a running request.
    apitest::pumpUntil([&] { return probes() == 3u; });
    scheduler->advance(ApiVoiceEntryPreparation::probeTimeout);
    // Checked without running the event loop: advancing the scheduler alone settles the warming,
    // and a timeout counts as a cold route, not as an error.
    ASSERT_TRUE(warming.isReady());
    EXPECT_FALSE(warming.hasFailed());
    EXPECT_FALSE(client->transport()->voiceEntryPreparation()->currentScope());
    EXPECT_EQ(apitest::await(enter())["route"], "canonical");
}

TEST_F(VoiceEntryTest, AFailedDirectEntryDropsTheRouteAndIsNotRetried)
{
    warm();
    service().script(QStringLiteral("POST"), kDirectEntry, 503, {{"code", "VOICE_ROOM_STATE_CONFLICT"}});
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(enter())), "VOICE_ROOM_STATE_CONFLICT");
    const Json failed = client->voiceEntryDiagnostics().last();
    EXPECT_EQ(failed["outcome"], "FAILED");
    EXPECT_EQ(failed["route"], "DIRECT");
    EXPECT_TRUE(failed.contains("totalMs"));
    // No request on the canonical path means the failure went to the caller and the client did not
    // silently enter a second time.
    EXPECT_EQ(requestsTo(QStringLiteral("POST"), kEntry).size(), 0u);

    // The failure made the route cold, not stale, so this entry goes the canonical way and the
    // probe count stays at 1.
    EXPECT_EQ(apitest::await(enter())["route"], "canonical");
    EXPECT_EQ(probes(), 1u);
}

// Recovery succeeds in both halves, so the route alone makes the difference: the direct entry ends
// with an error that asks the caller to retry, the canonical one is sent again.
TEST_F(VoiceEntryTest, ARefreshedTokenIsNotReplayedOverTheDirectRoute)
{
    const auto recovery = client->configureScopedAuthRecovery([](ApiAuthRecoveryContext) -> QCoro::Task<ApiAuthRecoveryResult> {
        co_return ApiAuthRecoveryResult{true, QStringLiteral("fresh-token")};
    });
    warm();
    service().script(QStringLiteral("POST"), kDirectEntry, 401, {{"code", "UNAUTHENTICATED"}});
    EXPECT_EQ(apitest::codeOf(apitest::failureOf(enter())), "AUTH_REQUEST_RETRY_REQUIRED");

    // The canonical route replays an entry that has an idempotency key.
    service().reset();
    // The reset removed the standing answer from SetUp, so the 401 is served first and the 200
    // goes to the replay. The failed direct entry had dropped the route, which is why this one is
    // canonical without further setup.
    service().script(QStringLiteral("POST"), kEntry, 401, {{"code", "UNAUTHENTICATED"}});
    service().script(QStringLiteral("POST"), kEntry, 200, {{"data", {{"route", "canonical"}}}});
    EXPECT_EQ(apitest::await(enter())["route"], "canonical");
    const json canonical = requestsTo(QStringLiteral("POST"), kEntry);
    ASSERT_EQ(canonical.size(), 2u);
    EXPECT_EQ(canonical[1]["headers"]["authorization"], "Bearer fresh-token");
}

TEST_F(VoiceEntryTest, APrincipalChangeOrATransitionDropsTheRoute)
{
    warm();
    client->updateAuthContext(apitest::userPrincipal()); // the same principal keeps it
    EXPECT_TRUE(client->transport()->voiceEntryPreparation()->currentScope());
    // The route belongs to the principal it was warmed for, so a different one drops it at once,
    // before any request is made.
    client->updateAuthContext(QStringLiteral("user:someone-else"));
    EXPECT_FALSE(client->transport()->voiceEntryPreparation()->currentScope());
    EXPECT_EQ(apitest::await(enter())["route"], "canonical");

    warm();
    EXPECT_TRUE(client->transport()->voiceEntryPreparation()->currentScope());
    // The route goes when the transition begins, not when it finishes, so no entry can use it in
    // between.
    const auto transition = client->beginAuthTransition();
    EXPECT_FALSE(client->transport()->voiceEntryPreparation()->currentScope());
    transition->finishWithoutSession();

    // Signed out: nothing to warm.
    warm();
    EXPECT_FALSE(client->transport()->voiceEntryPreparation()->currentScope());
    // Two probes for three calls of warm(): the signed-out one sends nothing, and neither did the
    // entry made while the route was cold.
    EXPECT_EQ(probes(), 2u);
}

// The clock moves by 1 s after the first entry, so only that one starts at 08:00:00. The oldest of
// the three kept entries starting at 08:00:01 proves that the first was dropped. These entries are
// canonical, so timing does not depend on a warm route.
TEST_F(VoiceEntryTest, OnlyTheLastThreeEntriesAreKept)
{
    for (int i = 0; i < 4; ++i) {
        apitest::await(enter());
        if (i == 0) {
            scheduler->advance(1s);
        }
    }
    const QList<Json> timings = client->voiceEntryDiagnostics();
    ASSERT_EQ(timings.size(), 3);
    EXPECT_EQ(timings[0]["startedAt"], "2027-01-15T08:00:01.000Z");
    // Other POSTs are not timed.
    apitest::await(client->postJson(QStringLiteral("/echo/x"), supplier(), {}));
    EXPECT_EQ(client->voiceEntryDiagnostics().size(), 3);
}

TEST_F(VoiceEntryTest, TheRouteIsOnlyForProductionBuildsAgainstTheProductionOrigin)
{
    struct Case {
        const char *name;
        std::function<void(AppConfigSettings &)> change;
    };
    // Each case spoils one setting of a combination that otherwise works, so each condition is
    // shown to be necessary by itself.
    const QList<Case> cases{
        {"local build", [](AppConfigSettings &s) { s.environment = QStringLiteral("local"); }},
        {"developer sign-in", [](AppConfigSettings &s) { s.devLoginAllowed = QStringLiteral("true"); }},
        {"another API origin", [](AppConfigSettings &s) { s.productionApiOrigin = QStringLiteral("https://api.vantrel.example"); }},
        {"no hosted sign-in", [](AppConfigSettings &s) { s.authProvider = QStringLiteral("local"); }},
        {"no trusted identity", [](AppConfigSettings &s) { s.sourceCommit = QStringLiteral("development"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().script(QStringLiteral("POST"), kEntry, 200, {{"data", {{"route", "canonical"}}}}, json::object(), 0, 0);
        AppConfigSettings settings = productionSettings();
        c.change(settings);
        // The mesh origin is still supplied, so the changed setting is the only thing that can
        // switch the route off.
        auto other = makeClient(AppConfig::fromSettings(settings), {.voiceEntryOrigin = service().baseUrl()});
        signIn(*other);
        apitest::await(other->prepareNativeVoiceEntry());
        EXPECT_EQ(apitest::await(other->postJson(kEntry, supplier(), {}))["route"], "canonical");
        // With the route unavailable there is no probe and no timing either, unlike a production
        // client, which also records its canonical entries.
        EXPECT_EQ(probes(), 0u);
        EXPECT_TRUE(other->voiceEntryDiagnostics().isEmpty());
    }
}

TEST(VoiceEntryPathTest, OnlyASingleSegmentRoomEntryMatches)
{
    EXPECT_TRUE(ApiVoiceEntryPreparation::isVoiceEntryPath(QStringLiteral("/voice-rooms/vr_1/enter")));
    // In order: a query string, two segments for the room, an empty segment, a trailing slash, and
    // a prefix before the room path. The whole path has to match, not just its ending.
    for (const char *path : {"/voice-rooms/vr_1/enter?x=1", "/voice-rooms/a/b/enter", "/voice-rooms//enter",
                             "/voice-rooms/vr_1/enter/", "/islands/i/voice-rooms/vr_1/enter"}) {
        EXPECT_FALSE(ApiVoiceEntryPreparation::isVoiceEntryPath(QString::fromLatin1(path))) << path;
    }
}

class ProbeSignalingTest : public vantrel::test::LocalServiceTest {};

TEST_F(ProbeSignalingTest, AnswersTrueOnlyForA200InTime)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    const QUrl health = service().url(QStringLiteral("/health"));
    EXPECT_TRUE(apitest::await(probeVoiceDirectSignaling(health, 800ms, scheduler)));

    // The redirect target would answer, so following it could turn the 301 into a success. The
    // empty log for /echo/ok shows that the probe stopped at the first status.
    service().script(QStringLiteral("GET"), QStringLiteral("/health"), 301, nullptr, {{"Location", "/echo/ok"}});
    EXPECT_FALSE(apitest::await(probeVoiceDirectSignaling(health, 800ms, scheduler)));
    EXPECT_TRUE(service().requests(QStringLiteral("GET"), QStringLiteral("/echo/ok")).empty());

    service().script(QStringLiteral("GET"), QStringLiteral("/health"), 200, {{"ok", true}}, json::object(), 1500);
    const auto late = apitest::start(probeVoiceDirectSignaling(health, 800ms, scheduler));
    // The log still holds the two earlier probes, so the late one is number 3. Its answer is 1.5 s
    // of real time away when the virtual 800 ms run out.
    apitest::pumpUntil([&] { return service().requests(QStringLiteral("GET"), QStringLiteral("/health")).size() == 3; });
    scheduler->advance(800ms);
    EXPECT_FALSE(apitest::await(late));
}

// Answers the status line and headers at once, then holds the body back for as long as it lives.
class StalledBodyServer {
public:
    StalledBodyServer()
    {
        // No port is given, so the system picks a free one and url() asks the server for it.
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // The headers announce 100000 bytes but only the 7 of "partial" follow, and
                    // the socket stays open. A client that waits for the complete reply would
                    // therefore hang.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\npartial");
                });
            }
        });
    }
    [[nodiscard]] QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(_server.serverPort()));
    }

private:
    // Accepted sockets are children of the server, so destroying it also closes the connections it
    // was stalling.
    QTcpServer _server;
};

TEST_F(ProbeSignalingTest, SettlesOnTheStatusLineWithoutWaitingForTheBody)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    // Declared before the probe so that it is destroyed after it and the connection stays open
    // throughout.
    StalledBodyServer server;
    // Virtual time stands still, so only the status line can settle the probe.
    const auto probe = apitest::start(probeVoiceDirectSignaling(server.url(), 800ms, scheduler));
    // The limit is 10 s of real time, because the probe's own 800 ms never elapse here. The
    // assertion stops the test before result() is asked of an unfinished probe.
    ASSERT_TRUE(apitest::pumpUntil([&] { return probe.isReady(); }, 10000));
    EXPECT_TRUE(probe.result());
}

} // namespace
