// The topology decoder over JSON text (bounds, the date rule, downgrades and skipped entries),
// the lane layout's geometry, and the controller's polling, access failures and dropped results
// in virtual time.

#include "base/async/virtual_scheduler.h"
#include "core/network/api_failure.h"
#include "features/ops/topology/data/topology_decoder.h"
#include "features/ops/topology/domain/topology_repository.h"
#include "features/ops/topology/presentation/controllers/topology_controller.h"
#include "features/ops/topology/presentation/views/topology_layout.h"
#include "format_failure.h"
#include "pending_answers.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <string>

namespace {

using vantrel::test::formatFailureOf;
using vantrel::test::parseJsonText;

// Checks the way from topology JSON to screen state against one fixed clock. Decoder tests pass
// patched copies of a base document through decodeTopology and read the snapshot or the failure it
// throws. Layout and resource tests decode small documents first, then ask the geometry or the
// near-limit rule about the result. Controller tests hold each fetch open in a fake repository and
// answer or fail it by hand while a virtual scheduler moves time.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(8, 0, 10), Qt::UTC);

// Order and repeated ids matter here. The second api node and the second api resource must lose to
// the first. l2 appears three times: first toward core, a node that is skipped, then in a usable
// form, then as a duplicate.
const std::string kBase = R"({"schemaVersion": 1, "generatedAt": "2026-03-01T08:00:00Z", "status": "degraded",
  "nodes": [
    {"id": "api", "label": "API", "zone": "home", "probeScope": "business", "status": "healthy",
     "checkedAt": "2026-03-01T08:00:00.123456Z", "metrics": {"restartCount": 3.0, "cpuPercent": 100.5}},
    {"id": "cfg", "label": "配置", "zone": "home", "probeScope": "configuration", "status": "healthy",
     "checkedAt": "2026-03-01T08:00:00Z", "metrics": {"restartCount": 3.5, "cpuPercent": "50"}},
    {"id": "down", "label": "停机", "zone": "external", "status": "down"},
    {"id": "core", "label": "x", "zone": "core"},
    {"id": "blank", "label": "  ", "zone": "home"},
    {"id": "api", "label": "second", "zone": "home"}
  ],
  "links": [
    {"id": "l1", "from": "api", "to": "cfg", "evidence": "configured", "status": "healthy", "checkedAt": "2026-03-01T08:00:00Z"},
    {"id": "l2", "from": "api", "to": "core", "evidence": "measured"},
    {"id": "l2", "from": "api", "to": "down", "evidence": "other", "latencyMs": 60000},
    {"id": "l2", "from": "down", "to": "api", "evidence": "measured"}
  ],
  "incidents": [{"id": "i1", "title": "t", "severity": "critical"}, {"id": "i2"}],
  "resources": [{"id": "api", "cpuPercent": 10}, {"id": "db"}, {"id": "api", "cpuPercent": 90}]})";

// merge_patch follows JSON Merge Patch: null removes the key, and an array or an object put over
// an array replaces it whole. So a schemaVersion of null tests a missing key, and nodes as {}
// tests a list of the wrong type.
Json base(const std::string &patch = "{}")
{
    Json value = parseJsonText(kBase);
    value.merge_patch(parseJsonText(patch));
    return value;
}

TEST(TopologyDecoderTest, TheEnvelopeDecidesAndEntriesAreSkippedOneByOne)
{
    const TopologySnapshot snapshot = decodeTopology(base(), kNow);
    // ASSERT stops the test here, since the indexing below needs three nodes. Of the six entries,
    // core has a zone that is not accepted, blank has a label of spaces, and the last repeats the
    // id api.
    ASSERT_EQ(snapshot.nodes.size(), 3);
    EXPECT_EQ(snapshot.nodes[0].label, QStringLiteral("API"));
    EXPECT_EQ(snapshot.nodes[0].status, TopologyStatus::healthy);
    // 3.0 counts as the whole number 3, while the 3.5 of cfg becomes no value. In the same way
    // 100.5 is dropped as a percentage, yet the node itself stays.
    EXPECT_EQ(snapshot.nodes[0].metrics.restartCount, 3);
    EXPECT_FALSE(snapshot.nodes[0].metrics.cpuPercent.has_value());
    EXPECT_EQ(snapshot.nodes[1].status, TopologyStatus::unknown) << "healthy by configuration only";
    EXPECT_FALSE(snapshot.nodes[1].metrics.restartCount.has_value());
    EXPECT_EQ(snapshot.nodes[2].status, TopologyStatus::down) << "down without checkedAt stays down";
    EXPECT_EQ(snapshot.nodes[2].summary, QStringLiteral("暂无观测说明"));
    ASSERT_EQ(snapshot.links.size(), 2) << "a link to a skipped node does not reserve its id";
    EXPECT_EQ(snapshot.links[0].status, TopologyStatus::unknown);
    EXPECT_EQ(snapshot.links[1].evidence, QStringLiteral("none"));
    EXPECT_EQ(snapshot.links[1].latencyMs, 60000.0);
    ASSERT_EQ(snapshot.incidents.size(), 1);
    // A severity of critical falls back to info and the incident is kept.
    EXPECT_EQ(snapshot.incidents[0].severity, QStringLiteral("info"));
    ASSERT_EQ(snapshot.resources.size(), 1);
    EXPECT_EQ(snapshot.resources[0].cpuPercent, 10.0) << "the first api sample wins";
    // An object in place of resources gives an empty list, whereas the same mistake in nodes fails
    // the whole document below.
    EXPECT_EQ(decodeTopology(base(R"({"resources": {}})"), kNow).resources.size(), 0);
    EXPECT_EQ(decodeTopology(base(R"({"schemaVersion": 1.0})"), kNow).nodes.size(), 3);

    // Each patch breaks the envelope once, and they share one message. The dates cover an offset
    // instead of Z, seven fractional digits where the base has six, and a 30 February.
    for (const char *patch : {R"({"schemaVersion": 2})", R"({"schemaVersion": "1"})", R"({"schemaVersion": null})",
                              R"({"generatedAt": "2026-03-01T08:00:00+08:00"})",
                              R"({"generatedAt": "2026-03-01T08:00:00.1234567Z"})", R"({"generatedAt": "2026-02-30T08:00:00Z"})",
                              R"({"generatedAt": "2026-03-01T08:00:16Z"})", R"({"nodes": {}})", R"({"incidents": null})"}) {
        EXPECT_EQ(formatFailureOf([&] { (void)decodeTopology(base(patch), kNow); }), "Invalid topology V1 response") << patch;
    }
    // 08:00:14 is 4 s after kNow and passes, while 08:00:16 above is 6 s after and fails, so the
    // tolerated lead lies between them.
    EXPECT_NO_THROW((void)decodeTopology(base(R"({"generatedAt": "2026-03-01T08:00:14Z"})"), kNow)) << "4 s ahead";
}

TEST(TopologyDecoderTest, ListsAreBoundedBeforeTheirEntriesAreRead)
{
    Json value = base();
    value["nodes"] = Json::array();
    // The unusable entry must come first. With 69 good ones behind it the list has 70; the first
    // 64 are read and one of them is skipped, leaving 63. Cutting after the skipping would leave
    // 64.
    value["nodes"].push_back(parseJsonText(R"({"id": "bad", "label": "x", "zone": "core"})"));
    for (int i = 0; i < 69; ++i)
        value["nodes"].push_back(parseJsonText(R"({"id": "n)" + std::to_string(i) + R"(", "label": "x", "zone": "home"})"));
    value["links"] = Json::array();
    EXPECT_EQ(decodeTopology(vantrel::test::asReceived(value), kNow).nodes.size(), 63);
}

TEST(TopologyLayoutTest, LanesAndCellsFollowTheWidth)
{
    const TopologySnapshot snapshot = decodeTopology(parseJsonText(R"({"schemaVersion": 1, "generatedAt": "2026-03-01T08:00:00Z",
      "nodes": [{"id": "postgres", "label": "p", "zone": "home"}, {"id": "redis", "label": "r", "zone": "home"},
                {"id": "worker", "label": "w", "zone": "home"}, {"id": "compiler", "label": "c", "zone": "home"},
                {"id": "r2", "label": "r2", "zone": "external"}],
      "links": [], "incidents": []})"), kNow);
    const TopologyLayout layout(snapshot, 1200);
    // QRectF built from two points takes the top-left and bottom-right corners, not a size. The
    // core spans x 242 to 918, and home lies 18 inside it on both sides, 260 to 900, a width of
    // 640.
    EXPECT_EQ(layout.core(), QRectF(QPointF(242, 0), QPointF(918, 566)));
    EXPECT_EQ(layout.nodes()[QStringLiteral("home")], QRectF(QPointF(260, 60), QPointF(900, 184)));
    // The document has no node called api or home; the layout supplies both rectangles itself.
    EXPECT_NEAR(layout.nodes()[QStringLiteral("api")].width(), 290.68, 0.001);
    EXPECT_NEAR(layout.nodes()[QStringLiteral("api")].center().x(), 580, 0.001);
    // Four cells with three gaps of 10 fill the 640 of home: (640 - 30) / 4 = 152.5. redis is
    // second, so it starts at 260 + 152.5 + 10.
    EXPECT_NEAR(layout.nodes()[QStringLiteral("postgres")].width(), 152.5, 0.001);
    EXPECT_NEAR(layout.nodes()[QStringLiteral("redis")].left(), 260 + 162.5, 0.001);
    EXPECT_EQ(layout.nodes()[QStringLiteral("r2")].top(), 60);
    EXPECT_TRUE(topologyUsesCards(999, 1));
    EXPECT_FALSE(topologyUsesCards(1000, 1));
    // 1400 / 1.4 is 1000, which is wide enough in the case above, yet cards are expected, so the
    // second argument does more than scale the width down.
    EXPECT_TRUE(topologyUsesCards(1400, 1.4));
}

TEST(TopologyResourceTest, AStaleSampleIsNeverNearItsLimit)
{
    const auto resource = [](const char *json) {
        return decodeTopology(parseJsonText(std::string(R"({"schemaVersion":1,"generatedAt":"2026-03-01T08:00:00Z",
          "nodes":[],"links":[],"incidents":[],"resources":[)") + json + "]}"), kNow).resources.value(0);
    };
    EXPECT_TRUE(resource(R"({"id":"api","checkedAt":"2026-03-01T08:00:00Z","cpuQuotaPercent":190})").high(kNow));
    // Memory alone raises the flag at 85 of 100 bytes, which is 85 percent; the CPU figure of 84.9
    // below does not.
    EXPECT_TRUE(resource(R"({"id":"api","checkedAt":"2026-03-01T08:00:00Z","memoryUsedBytes":85,"memoryTotalBytes":100})").high(kNow));
    EXPECT_FALSE(resource(R"({"id":"api","checkedAt":"2026-03-01T08:00:00Z","cpuPercent":84.9})").high(kNow));
    // 07:59:09 is 61 s before kNow, so even 99 percent no longer counts. The next sample is only
    // 10 s old but marks itself stale, with the same effect.
    EXPECT_FALSE(resource(R"({"id":"api","checkedAt":"2026-03-01T07:59:09Z","cpuPercent":99})").high(kNow));
    EXPECT_FALSE(resource(R"({"id":"api","checkedAt":"2026-03-01T08:00:00Z","stale":true,"cpuPercent":99})").high(kNow));
}

// A fetch stays suspended under its key until the test resolves or fails it, so a test can act
// while a read is in flight.
class FakeTopologyRepository final : public TopologyRepository {
public:
    QCoro::Task<TopologySnapshot> fetch() override { return answers.wait<TopologySnapshot>(QStringLiteral("fetch")); }
    vantrel::test::PendingAnswers answers;
};

class TopologyControllerTest : public ::testing::Test {
protected:
    // A test may end with a read unanswered, as the refused-read test does with its fourth fetch.
    void TearDown() override { repository->answers.abandon(); }
    void SetUp() override
    {
        controller = std::make_shared<TopologyController>(repository, scheduler);
        controller->setAccount(QStringLiteral("usr_1:SUPER_ADMIN"));
    }

    // Stamps the document with the scheduler's own time, because the tests move that clock and the
    // decoder refuses a generatedAt too far ahead of it. Qt::ISODate writes the Z the decoder
    // needs only for a UTC time.
    TopologySnapshot snapshot(const char *nodes = R"([{"id":"api","label":"API","zone":"home"}])")
    {
        const std::string text = std::string(R"({"schemaVersion":1,"generatedAt":")")
                                 + scheduler->wallNow().toString(Qt::ISODate).toStdString() + R"(","nodes":)" + nodes
                                 + R"(,"links":[],"incidents":[]})";
        return decodeTopology(parseJsonText(text), scheduler->wallNow());
    }

    qsizetype fetches() const { return repository->answers.count(QStringLiteral("fetch")); }
    void answer(TopologySnapshot value)
    {
        repository->answers.resolve(QStringLiteral("fetch"), std::move(value));
        // Lets the controller take up the result now, so the caller's next expectation sees the
        // new state.
        scheduler->runMicrotasks();
    }
    // The kind is server whatever the status, so the different outcomes of 503 and 403 rest on the
    // status alone.
    void fail(int status)
    {
        repository->answers.fail<TopologySnapshot>(
            QStringLiteral("fetch"), ApiFailure(ApiFailureKind::server, QStringLiteral("HTTP"), QStringLiteral("x"), {.status = status}));
        scheduler->runMicrotasks();
    }

    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakeTopologyRepository> repository = std::make_shared<FakeTopologyRepository>();
    std::shared_ptr<TopologyController> controller;
};

TEST_F(TopologyControllerTest, PollsWhileActiveAndKeepsItsSnapshotThroughAServerFailure)
{
    EXPECT_EQ(fetches(), 0) << "inactive: nothing is read";
    controller->setActive(true);
    EXPECT_EQ(fetches(), 1);
    (void)controller->refresh(); // one at a time
    EXPECT_EQ(fetches(), 1);
    answer(snapshot());
    controller->select(QStringLiteral("api"));
    controller->select(QStringLiteral("nope"));
    EXPECT_EQ(controller->selectedNodeId(), QStringLiteral("api"));
    scheduler->advance(std::chrono::seconds(15));
    EXPECT_EQ(fetches(), 2);
    fail(503);
    // A failed poll keeps the old data and marks it stale, and polling goes on: the third fetch
    // starts 15 s later without a refresh.
    EXPECT_TRUE(controller->snapshot().has_value());
    EXPECT_TRUE(controller->stale());
    EXPECT_EQ(controller->message(), TopologyController::failureMessage);
    scheduler->advance(std::chrono::seconds(15));
    answer(snapshot(R"([{"id":"web","label":"Web","zone":"edge"}])"));
    EXPECT_FALSE(controller->stale());
    EXPECT_FALSE(controller->message().has_value());
    EXPECT_FALSE(controller->selectedNodeId().has_value()) << "the selected node left the snapshot";
    controller->setActive(false);
    scheduler->advance(std::chrono::seconds(60));
    EXPECT_EQ(fetches(), 3);
}

TEST_F(TopologyControllerTest, ARefusedReadClearsAndStopsPollingUntilAManualRefreshSucceeds)
{
    controller->setActive(true);
    answer(snapshot());
    controller->select(QStringLiteral("api"));
    scheduler->advance(std::chrono::seconds(15));
    // 403 means lost access: unlike 503 it clears the snapshot and the selection, and the minute
    // that follows brings no poll.
    fail(403);
    EXPECT_FALSE(controller->snapshot().has_value());
    EXPECT_FALSE(controller->selectedNodeId().has_value());
    EXPECT_TRUE(controller->accessRevoked());
    EXPECT_EQ(controller->message(), TopologyController::accessMessage);
    scheduler->advance(std::chrono::seconds(60));
    EXPECT_EQ(fetches(), 2);
    // A first activation reads at once, but the refusal outlasts this toggle. Only refresh gets
    // through, as fetch 3; its success lifts the refusal, and fetch 4 is the next poll.
    controller->setActive(false);
    controller->setActive(true);
    EXPECT_EQ(fetches(), 2) << "still refused: no read on activation";
    (void)controller->refresh();
    answer(snapshot());
    EXPECT_FALSE(controller->accessRevoked());
    scheduler->advance(std::chrono::seconds(15));
    EXPECT_EQ(fetches(), 4) << "polling again";
}

TEST_F(TopologyControllerTest, ASignOutDropsTheReadInFlight)
{
    controller->setActive(true);
    // The account goes while fetch 1 is open, so the answer arriving next must not become the
    // snapshot.
    controller->setAccount(std::nullopt);
    answer(snapshot());
    EXPECT_FALSE(controller->snapshot().has_value());
    EXPECT_FALSE(controller->loading());
    controller->setAccount(QStringLiteral("usr_2:OPERATOR"));
    // The controller is still active, so the new account reads at once without another
    // setActive(true).
    EXPECT_EQ(fetches(), 2);
    answer(snapshot());
    EXPECT_TRUE(controller->snapshot().has_value());
}

} // namespace
