// The operations agent's decoders read JSON text as the service sends it: versions, required and
// optional members, bounds, the observation's gap key, evidence kept as JSON text and exported
// back, and the readiness rule over decoded statuses.

#include "features/ops/ops_agent/agent_readiness.h"
#include "features/ops/ops_agent/agent_records.h"
#include "features/ops/ops_agent/agent_texts.h"
#include "format_failure.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantrel::test::formatFailureOf;
using vantrel::test::parseJsonText;

// Drives the agent's decoders with literal JSON and compares the decoded values, failure messages
// and display texts. This document is the baseline: with no patch it yields no wait reason at all.
// Its observation starts exactly 24 hours before serverTime, so moving either time by a second
// changes the readiness result. Tests derive variants through status(), and each refusal is
// reported as the message that formatFailureOf returns.
const std::string kStatus = R"({"schemaVersion": 1, "serverTime": "2026-03-02T08:00:00.000Z",
  "observationStartedAt": "2026-03-01T08:00:00.000Z", "automaticEligibleAt": "2026-03-02T08:00:00Z",
  "mode": "observe", "agentHealthy": true, "cloud": {"configured": true},
  "notifications": {"ready": true, "pending": 3},
  "ai": {"monthlyLimitCny": 10},
  "observation": {"ready": true, "coveragePercent": 100}})";

// Parses a fresh copy for each call, so patches never add up. In a JSON merge patch null removes a
// key and nested objects merge member by member; a null in a patch therefore tests an absent
// member, not a member holding null.
Json status(const std::string &patch = "{}")
{
    Json value = parseJsonText(kStatus);
    value.merge_patch(parseJsonText(patch));
    return value;
}

std::string statusFailure(const std::string &patch)
{
    return formatFailureOf([&] { (void)AgentStatus::read(status(patch)); });
}

// Builds a list document with ids i0, i1 and so on. The comma goes before each item except the
// first, so a count of 0 would still give a valid empty array.
std::string incidentsOf(int count)
{
    std::string items;
    for (int i = 0; i < count; ++i)
        items += (i ? "," : "") + std::string(R"({"id":"i)") + std::to_string(i)
                 + R"(","title":"t","service":"api","severity":"warning","state":"open"})";
    return R"({"schemaVersion":1,"incidents":[)" + items + R"(],"nextCursor":null})";
}

TEST(AgentRecordsTest, StatusDecodesAndRefusesWhatBreaksItsRules)
{
    const AgentStatus decoded = AgentStatus::read(status());
    EXPECT_EQ(decoded.mode, QStringLiteral("observe"));
    EXPECT_EQ(decoded.notifications.pending, 3.0);
    // The baseline has no receipt member, so the decoder's placeholder text shows up here instead
    // of a failure.
    EXPECT_EQ(decoded.notifications.recipientReceipt, QStringLiteral("未知"));
    // One time is written with milliseconds and the other without; both must decode to the same
    // instant.
    EXPECT_EQ(decoded.serverTime->toMSecsSinceEpoch(), decoded.automaticEligibleAt->toMSecsSinceEpoch());
    EXPECT_FALSE(AgentStatus::read(status(R"({"observation": null})")).observation.has_value());

    // Each row breaks one rule, so the message has to name that member. For example, removing
    // cloud gives "Expected object", while removing agentHealthy gives "Missing agentHealthy". A
    // coverage of 100.5 is just past the 100 that the baseline passes with, and month 13 has the
    // right shape but is no real date.
    const struct {
        const char *patch;
        const char *failure;
    } cases[] = {
        {R"({"schemaVersion": 2})", "Unsupported schema"},
        {R"({"cloud": null})", "Expected object"},
        {R"({"agentHealthy": null})", "Missing agentHealthy"},
        {R"({"agentHealthy": "yes"})", "Invalid agentHealthy"},
        {R"({"mode": ""})", "Invalid mode"},
        {R"({"notifications": {"pending": "3"}})", "Invalid pending"},
        {R"({"notifications": {"failed": -1}})", "Invalid failed"},
        {R"({"observation": {"coveragePercent": 100.5}})", "Invalid coveragePercent"},
        {R"({"observation": {"maximumGapSeconds": null, "maxGap": -1}})", "Invalid maxGap"},
        {R"({"serverTime": "2026-13-01T00:00:00Z"})", "Invalid serverTime"},
        {R"({"serverTime": "yesterday"})", "Invalid serverTime"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(statusFailure(c.patch), c.failure) << c.patch;
}

TEST(AgentRecordsTest, ObservationReadsTheGapUnderEitherKey)
{
    // Returns the optional itself, so an absent gap stays distinct from a gap of 0.
    const auto gap = [](const char *observation) {
        return AgentObservation::read(parseJsonText(observation)).maximumGapSeconds;
    };
    EXPECT_EQ(gap(R"({"maxGap": 120})"), 120.0);
    // With both keys present maximumGapSeconds wins: 60 is taken and 120 is ignored.
    EXPECT_EQ(gap(R"({"maximumGapSeconds": 60, "maxGap": 120})"), 60.0);
    EXPECT_FALSE(gap(R"({})").has_value());
}

TEST(AgentRecordsTest, IncidentListsKeepTheirBoundsAndCursor)
{
    // The bound is inclusive: 200 incidents decode and 201 are refused as a whole, not cut down to
    // 200.
    EXPECT_EQ(AgentIncidents::read(parseJsonText(incidentsOf(200))).items.size(), 200);
    EXPECT_EQ(formatFailureOf([] { (void)AgentIncidents::read(parseJsonText(incidentsOf(201))); }), "Invalid list");
    // A cursor may be null, as in incidentsOf(), but a number is refused even when the list is
    // empty.
    EXPECT_EQ(formatFailureOf([] {
                  (void)AgentIncidents::read(parseJsonText(R"({"schemaVersion":1,"incidents":[],"nextCursor":3})"));
              }),
              "Invalid cursor");
    EXPECT_EQ(formatFailureOf([] { (void)AgentIncidents::read(parseJsonText(R"({"schemaVersion":1,"incidents":{}})")); }),
              "Invalid list");
    // A single incident carries no version.
    const AgentIncident incident = AgentIncident::read(
        parseJsonText(R"({"id":"i1","title":"t","service":"api","severity":"error","state":"open"})"));
    EXPECT_EQ(incident.incidentKey, QStringLiteral("未知"));
    EXPECT_EQ(formatFailureOf([] {
                  (void)AgentIncident::read(
                      parseJsonText(R"({"id":"i1","title":"","service":"api","severity":"error","state":"open"})"));
              }),
              "Invalid title");
}

TEST(AgentRecordsTest, ReportExportReadsBackToTheSameValues)
{
    // The first-seen time uses a space instead of T and carries an offset. 08:00:00.250 at +08:00
    // becomes 00:00:00.250Z in the export, with the milliseconds kept.
    const AgentReport report = AgentReport::read(parseJsonText(R"({
      "incident": {"id": "inc_1", "title": "API 异常", "service": "api", "severity": "error", "state": "open",
                   "firstSeenAt": "2026-03-01 08:00:00.250+08:00", "evidence": ["a", {"k": 1}]},
      "markdown": "# 报告", "analysis": {"facts": ["f"], "requiresDevelopment": true}})"));
    // Evidence items are held as compact JSON text, so a string keeps its quotes. Without them the
    // export could not tell the text "a" from other JSON and give back the original types.
    EXPECT_EQ(report.incident.evidence, (QStringList{QStringLiteral("\"a\""), QStringLiteral("{\"k\":1}")}));
    const Json exported = report.toJson();
    EXPECT_EQ(exported["schemaVersion"], 1);
    EXPECT_EQ(exported["incident"]["evidence"][0], "a");
    EXPECT_EQ(exported["incident"]["evidence"][1]["k"], 1);
    EXPECT_EQ(exported["incident"]["firstSeenAt"], "2026-03-01T00:00:00.250Z");
    EXPECT_EQ(exported["incident"]["incidentKey"], "未知");
    // Going through dumped text checks the serialized form as well. Placeholders such as the
    // incident key are exported as ordinary strings and must read back equal.
    EXPECT_EQ(AgentReport::read(parseJsonText(dumpJson(exported))), report);
    // Non-ASCII stays as it is, two spaces per level.
    const QString text = report.toJsonText();
    EXPECT_TRUE(text.contains(QStringLiteral("\"markdown\": \"# 报告\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n  \"incident\": {"))) << text.toStdString();
}

TEST(AgentRecordsTest, MaintenanceWindowsCheckServicesReleasesAndIdentities)
{
    // BUILD stands unquoted, so this is not valid JSON until window() replaces it. That lets a row
    // insert a number, a fraction or a quoted string.
    const std::string base =
        R"({"id":"mw 1","releaseId":"r1","state":"active","services":["api","web"],
            "expectedReleases":{"web":{"version":"1.5.60","buildNumber":BUILD,"sourceIdentity":"s"}},
            "expectedIdentities":{"api":"sha256:ab"}})";
    const auto window = [&](const std::string &build) {
        std::string text = base;
        text.replace(text.find("BUILD"), 5, build);
        return parseJsonText(text);
    };
    const AgentMaintenance decoded = AgentMaintenance::read(window("7"));
    EXPECT_EQ(decoded.expectedWebRelease->buildNumber, 7);
    EXPECT_EQ(decoded.verificationStatus, QStringLiteral("未知"));
    EXPECT_EQ(decoded.expectedIdentities.size(), 1);
    // The build number must be a positive JSON integer: 7.0 is refused although its value is
    // whole, and so is 7 in quotes.
    for (const char *build : {"7.0", "0", "-1", "\"7\""})
        EXPECT_EQ(formatFailureOf([&] { (void)AgentMaintenance::read(window(build)); }), "Invalid Web buildNumber") << build;
    // Repeating one valid name 21 times leaves the length as the only thing wrong with the list.
    Json tooMany = window("7");
    tooMany["services"] = Json::array();
    for (int i = 0; i < 21; ++i)
        tooMany["services"].push_back("api");
    EXPECT_EQ(formatFailureOf([&] { (void)AgentMaintenance::read(tooMany); }), "Invalid list");
    Json none = window("7");
    none.erase("services");
    EXPECT_EQ(formatFailureOf([&] { (void)AgentMaintenance::read(none); }), "Invalid list");
    Json identity = window("7");
    // The valid api entry stays in place, so one bad value is enough to refuse the whole window.
    identity["expectedIdentities"]["worker"] = 3;
    EXPECT_EQ(formatFailureOf([&] { (void)AgentMaintenance::read(identity); }), "Invalid identity");
}

TEST(AgentReadinessTest, WaitReasonsFollowTheirOrder)
{
    // A null status means nothing has been read yet and gives this single reason.
    EXPECT_EQ(agentAutomaticWaitReasons(nullptr), QStringList{QStringLiteral("等待读取 Agent 状态与观察数据")});
    // The order of reasons is part of the expectation. Limits are inclusive: 90 percent and 300
    // seconds pass, 89.99 and 301 do not. The general "not confirmed" reason appears only when
    // ready is false and neither specific limit explains it; an absent ready has a reason of its
    // own.
    const struct {
        const char *patch;
        QStringList reasons;
    } cases[] = {
        {"{}", {}},
        {R"({"observationStartedAt": "2026-03-01T08:00:01.000Z"})", {QStringLiteral("观察尚未满 24 小时")}},
        {R"({"automaticEligibleAt": null})", {QStringLiteral("等待服务端确认观察时间")}},
        {R"({"agentHealthy": false, "notifications": {"ready": null}})",
         {QStringLiteral("等待通知链路的真实传输证据"), QStringLiteral("等待 Agent 恢复健康")}},
        {R"({"observation": {"ready": false, "coveragePercent": 89.99, "maximumGapSeconds": 301}})",
         {QStringLiteral("近 24 小时新鲜样本覆盖率不足 90%"), QStringLiteral("新鲜样本最大间隔超过 5 分钟")}},
        {R"({"observation": {"ready": false, "coveragePercent": 90, "maximumGapSeconds": 300}})",
         {QStringLiteral("服务端尚未确认观察数据就绪")}},
        {R"({"observation": {"ready": false, "coveragePercent": null}})", {QStringLiteral("服务端尚未确认观察数据就绪")}},
        {R"({"observation": {"ready": null}})", {QStringLiteral("等待服务端提供观察就绪状态")}},
    };
    for (const auto &c : cases) {
        const AgentStatus decoded = AgentStatus::read(status(c.patch));
        EXPECT_EQ(agentAutomaticWaitReasons(&decoded), c.reasons) << c.patch;
        // The switch must agree with the list in each row: enabling is allowed exactly when no
        // reason is left.
        EXPECT_EQ(canEnableAgentAutomatic(&decoded), c.reasons.isEmpty()) << c.patch;
    }
}

TEST(AgentTextsTest, AmountsCountsAndBudgets)
{
    EXPECT_EQ(agentMoney(0.0), QStringLiteral("0.00"));
    EXPECT_EQ(agentMoney(std::nullopt), QStringLiteral("未知"));
    // A half rounds up here, so 2.5 gives 3 and not the even neighbour 2.
    EXPECT_EQ(agentCount(2.5), QStringLiteral("3"));
    EXPECT_EQ(agentAmountText(10), QStringLiteral("10.0"));
    EXPECT_EQ(agentAmountText(12.5), QStringLiteral("12.5"));
    for (const char *valid : {"10", " 10 ", "0", "1e3"})
        EXPECT_TRUE(agentBudgetAmount(QString::fromLatin1(valid)).has_value()) << valid;
    // 1e999 is a well-formed number but overflows a double, so it is refused together with the
    // written Infinity.
    for (const char *invalid : {"", "-1", "abc", "Infinity", "1e999"})
        EXPECT_FALSE(agentBudgetAmount(QString::fromLatin1(invalid)).has_value()) << invalid;
    EXPECT_TRUE(agentObservationSummary(std::nullopt).startsWith(QStringLiteral("观察数据：就绪状态未知\n近 24 小时覆盖率：未知")));
}

} // namespace
