/*
 * Checks what the reporter posts to /monitoring/client-events by running the real API client
 * against a local HTTP service and reading back the requests it recorded. The fixture builds
 * config, client and reporter on top of the running service, and the reporter fetches the access
 * token through a callback, so changing the token member affects the next report. The tests cover
 * the exact body, how the severity is chosen, the refusal of values outside the allowed lists, and
 * the behaviour without a session or after a 401.
 */
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config_settings.h"
#include "core/config/argument_error.h"
#include "core/monitoring/client_operational_event_reporter.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

using nlohmann::json;
using vantrel::test::awaitResult;
using vantrel::test::LocalService;

namespace {

// Builds a travel report whose other fields hold accepted values, so the result alone decides the
// severity, and a test can spoil a single field.
IslandTravelTelemetry travel(QString result)
{
    // Designated initialisers have to follow the order in which the struct declares its members,
    // so reordering the struct breaks this.
    return {.phase = QStringLiteral("revealing"),
            .result = std::move(result),
            .elapsedBucket = QStringLiteral("1501_to_5000_ms"),
            .platform = QStringLiteral("windows"),
            .lifecycle = QStringLiteral("resumed"),
            .timeoutKind = QStringLiteral("none"),
            .routeChanged = true,
            .destinationReady = false,
            .reducedMotion = true,
            .retryBucket = QStringLiteral("2_plus")};
}

// Sets five fields and leaves the bucket fields and detachResult at the struct's defaults, which
// HealthDefaultsAndAllowLists then looks for in the posted metadata.
IslandRuntimeHealthReport health()
{
    IslandRuntimeHealthReport report;
    report.result = QStringLiteral("degraded_static");
    report.trigger = QStringLiteral("frame_budget");
    report.platform = QStringLiteral("windows");
    report.visibility = QStringLiteral("visible");
    report.recoveryAction = QStringLiteral("static_scene");
    return report;
}

class ClientOperationalEventReporterTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // Has to run first, because the next line reads the port of the running service. The
        // client then needs the config and the scheduler, and the reporter needs the client.
        LocalServiceTest::SetUp();
        config = AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port())));
        scheduler = std::make_shared<async::VirtualScheduler>();
        client = std::make_shared<VantrelApiClient>(config, scheduler);
        // The callback reads the token member when it is called, not when the reporter is built.
        reporter = std::make_unique<ClientOperationalEventReporter>(client, config, [this] { return readToken(token); });
    }

    // The value is a parameter, so the coroutine frame holds its own copy, and a later change to
    // the token member cannot alter a read that has already begun.
    static QCoro::Task<std::optional<QString>> readToken(std::optional<QString> value) { co_return value; }

    // Returns a copy made at the time of the call, so requests sent later show up only after
    // calling it again.
    json posted() { return service().requests(QStringLiteral("POST"), QStringLiteral("/monitoring/client-events")); }

    AppConfig config;
    std::shared_ptr<async::VirtualScheduler> scheduler;
    std::shared_ptr<VantrelApiClient> client;
    std::unique_ptr<ClientOperationalEventReporter> reporter;
    // Tests start signed in. After reset() the callback answers with no token.
    std::optional<QString> token = QString::fromLatin1(LocalService::sampleToken);
};

TEST_F(ClientOperationalEventReporterTest, TravelEventHasTheFixedShape)
{
    awaitResult(reporter->reportIslandTravelResult(travel(QStringLiteral("presented"))));
    // Only the result differs from the first report, and it raises the severity from info to
    // warning.
    awaitResult(reporter->reportIslandTravelResult(travel(QStringLiteral("destination_timeout"))));
    const json requests = posted();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["authorization"], std::string("Bearer ") + LocalService::sampleToken);
    // Compared as raw text, so the order of the keys and the spacing count as well. The route is
    // the pattern with ":id", not the id of an actual island.
    const std::string expected = R"({"source":"client","severity":"info","code":"ISLAND_TRAVEL_RESULT",)"
                                 R"("message":"Island travel completed.","route":"/islands/:id","platform":"windows",)"
                                 R"("appVersion":")" + config.appVersion.toStdString() + R"(","metadata":{)"
                                 R"("phase":"revealing","result":"presented","elapsedBucket":"1501_to_5000_ms",)"
                                 R"("platform":"windows","lifecycle":"resumed","timeoutKind":"none","routeChanged":true,)"
                                 R"("destinationReady":false,"reducedMotion":true,"retryBucket":"2_plus"}})";
    EXPECT_EQ(requests[0]["bodyText"], expected);
    EXPECT_EQ(requests[1]["body"]["severity"], "warning");
}

TEST_F(ClientOperationalEventReporterTest, SeveritiesOfVoiceAndSceneGraphReports)
{
    VoiceRoomEntryTelemetry voice{.enterApiMs = 120, .mediaConnectMs = 800, .micEnableMs = 40, .totalMs = 960,
                                  .result = QStringLiteral("failed"), .platform = QStringLiteral("windows"),
                                  .permissionPrompted = true};
    awaitResult(reporter->reportVoiceRoomEntry(voice));
    // Only the result changes between the two voice reports: "failed" is a warning,
    // "listening_only" is info.
    voice.result = QStringLiteral("listening_only");
    awaitResult(reporter->reportVoiceRoomEntry(voice));
    // The status passed in decides the severity, not the figures. Counts of 3 and 4 with two
    // issues are still info because the status is "match", while equal counts of 3 without issues
    // are a warning because it is "mismatch".
    awaitResult(reporter->reportSceneGraphDualRead({QStringLiteral("b"), QStringLiteral("a")}, 3, 4, QStringLiteral("match")));
    awaitResult(reporter->reportSceneGraphDualRead({}, 3, 3, QStringLiteral("mismatch")));

    const json requests = posted();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["body"]["severity"], "warning");
    EXPECT_EQ(requests[0]["body"]["route"], "/voice-rooms/:id/enter");
    // Parsed JSON objects compare without regard to key order. The platform from the telemetry is
    // not part of this metadata.
    EXPECT_EQ(requests[0]["body"]["metadata"],
              json::parse(R"({"enterApiMs":120,"mediaConnectMs":800,"micEnableMs":40,"totalMs":960,"result":"failed","permissionPrompted":true})"));
    EXPECT_EQ(requests[1]["body"]["severity"], "info");
    EXPECT_EQ(requests[2]["body"]["severity"], "info");
    // This call was given no platform, so the reporter supplies the value itself.
    EXPECT_EQ(requests[2]["body"]["platform"], "windows");
    // Arrays do compare in order: "b" before "a" shows that the issues are sent as given,
    // unsorted.
    EXPECT_EQ(requests[2]["body"]["metadata"],
              json::parse(R"({"status":"match","issues":["b","a"],"legacyObjectCount":3,"sceneGraphObjectCount":4})"));
    EXPECT_EQ(requests[3]["body"]["severity"], "warning");
}

TEST_F(ClientOperationalEventReporterTest, HealthDefaultsAndAllowLists)
{
    awaitResult(reporter->reportIslandRuntimeHealth(health()));
    // Must be an ASSERT, because the next check indexes into the list.
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_EQ(posted()[0]["body"]["metadata"],
              json::parse(R"({"result":"degraded_static","trigger":"frame_budget","platform":"windows",
                "visibility":"visible","recoveryAction":"static_scene","pictureCountBucket":"not_sampled",
                "pictureBytesBucket":"not_sampled","activeGameCountBucket":"1","surfaceCountBucket":"not_sampled",
                "detachResult":"not_sampled","lateFrameBucket":"not_sampled"})"));

    // Each case puts one field outside its allowed values; field is the name the error must carry.
    struct Case {
        const char *field;
        std::function<void(IslandRuntimeHealthReport &)> spoil;
    };
    // Includes near misses: an empty trigger, "Visible" with a capital, and raw counts such as
    // "12" where a bucket name is expected.
    const std::vector<Case> cases = {
        {"result", [](auto &r) { r.result = QStringLiteral("crashed"); }},
        {"trigger", [](auto &r) { r.trigger = QString(); }},
        {"platform", [](auto &r) { r.platform = QStringLiteral("linux"); }},
        {"visibility", [](auto &r) { r.visibility = QStringLiteral("Visible"); }},
        {"recoveryAction", [](auto &r) { r.recoveryAction = QStringLiteral("reboot"); }},
        {"pictureCountBucket", [](auto &r) { r.pictureCountBucket = QStringLiteral("12"); }},
        {"pictureBytesBucket", [](auto &r) { r.pictureBytesBucket = QStringLiteral("over_16_mib"); }},
        {"activeGameCountBucket", [](auto &r) { r.activeGameCountBucket = QStringLiteral("2"); }},
        {"surfaceCountBucket", [](auto &r) { r.surfaceCountBucket = QStringLiteral("2_plus"); }},
        {"detachResult", [](auto &r) { r.detachResult = QStringLiteral("usr_demo_0001"); }},
        {"lateFrameBucket", [](auto &r) { r.lateFrameBucket = QStringLiteral("3"); }},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.field);
        // Starts from a valid report in every round, so that spoiled fields do not pile up.
        IslandRuntimeHealthReport report = health();
        testCase.spoil(report);
        // A later field's bad value is not reached: the first one in the list order is named.
        report.lateFrameBucket = testCase.field == std::string("lateFrameBucket") ? report.lateFrameBucket
                                                                                    : QStringLiteral("bad");
        // EXPECT_THROW could not look at the error's name, hence the explicit try. ADD_FAILURE
        // records the problem and lets the remaining cases run.
        try {
            awaitResult(reporter->reportIslandRuntimeHealth(report));
            ADD_FAILURE() << "sent";
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.name(), testCase.field);
        }
    }

    IslandTravelTelemetry badTravel = travel(QStringLiteral("presented"));
    badTravel.retryBucket = QStringLiteral("3");
    EXPECT_THROW(awaitResult(reporter->reportIslandTravelResult(badTravel)), ArgumentError);
    // The one request is the valid report from the start of the test. The eleven spoiled health
    // reports and the spoiled travel report were refused before anything was sent.
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(ClientOperationalEventReporterTest, NothingIsPostedWithoutASessionAndA401IsNotRecovered)
{
    // Without a token the reporter fails locally with its own code, and the service sees no
    // request.
    token.reset();
    try {
        awaitResult(reporter->reportIslandRuntimeHealth(health()));
        ADD_FAILURE() << "sent";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "NO_STORED_SESSION");
    }
    EXPECT_TRUE(posted().empty());

    int recoveries = 0;
    // The hook is installed only to be counted: it would refresh the session for requests that
    // take part in recovery.
    const auto recovery = client->configureScopedAuthRecovery([&recoveries](ApiAuthRecoveryContext) -> QCoro::Task<ApiAuthRecoveryResult> {
        ++recoveries;
        co_return ApiAuthRecoveryResult{};
    });
    token = QStringLiteral("expired-token");
    EXPECT_THROW(awaitResult(reporter->reportIslandRuntimeHealth(health())), ApiFailure);
    // One post and no recovery together show that the report was sent once, got its 401, and was
    // neither refreshed nor replayed.
    EXPECT_EQ(posted().size(), 1u);
    EXPECT_EQ(recoveries, 0);
}

} // namespace
