// The health answer's screen-sharing block: strict rules whose every break gives the unreadable
// overview (never a failure of the health answer); the rule that broke is named by the reader.

#include "features/ops/data/dto/ops_screen_sharing_decoder.h"
#include "shared/errors/format_error.h"
#include "format_failure.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using vantrel::test::asReceived;
using vantrel::test::formatFailureOf;
using vantrel::test::parseJsonText;

// The valid base for the edits below, so its numbers have to agree: 3 succeeded and 1 expired make
// 4 settled samples, and 3 / 4 is the successRate of 0.75, while the fifth admitted one is still
// pending. Changing one of these alone breaks the denominator rule. The control-plane entries show
// observedAt as a date, as null and left out, all accepted. The keys stand out of order on
// purpose, and the flags include one that is not known.
const char *kBlock = R"({
  "version": 1,
  "flags": {"relayEnabled": false, "meshEnabled": true, "enabled": true, "screeningRoomsEnabled": true, "beta": true},
  "controlPlane": [
    {"name": "HEADSCALE", "state": "OK", "evidence": "SNAPSHOT_READ", "observedAt": "2026-03-01T12:00:00Z"},
    {"name": "HEADSCALE", "state": "DEGRADED", "evidence": "API_INSTANCE_LAST_OPERATION", "observedAt": null},
    {"name": "HEADSCALE", "state": "UNKNOWN", "evidence": "NO_OBSERVATIONS"}],
  "state": "DEGRADED",
  "checkedAt": "2026-03-01T12:00:00Z",
  "connections": {"scope": "API_INSTANCE", "windowSeconds": 900, "capacity": 2048, "state": "AVAILABLE",
    "admitted": 5, "succeeded": 3, "expired": 1, "cancelled": 0, "pending": 1, "unknown": 0, "successRate": 0.75,
    "resetAt": "2026-03-01T06:00:00Z", "windowStartedAt": "2026-03-01T11:45:00Z"},
  "snapshot": {"scope": "CURRENT_ACTIVE_LEASES", "limit": 100, "partial": false, "assistedCoverageRate": 0.5,
    "state": "AVAILABLE", "observedAt": null, "activeShares": 2, "readyPublishers": null,
    "viewers": {"reserved": 1, "connected": 4, "recovering": 0}, "routes": null,
    "assistance": {"usageScope": "ACTIVE_DEVICES_CURRENT_UTC_MONTH", "month": "2026-12", "state": "AVAILABLE",
      "activeDevices": 3, "meanMachineLoadRatio": 1, "usedThisMonthBytes": 1610612736}}
})";

// Goes through readOpsScreenSharing because its failure text names the broken rule.
// decodeOpsScreenSharing turns the same failure into the unreadable overview, from which the rule
// can no longer be told. A block that passes gives "(decoded)".
std::string brokenRule(const Json &block)
{
    return formatFailureOf([&] { (void)readOpsScreenSharing(block); });
}

// Checks which orders are fixed by the decoder and which come from the wire, and that null or
// absent values stay empty instead of turning into 0.
TEST(OpsScreenSharingDecoderTest, AValidBlockKeepsItsFixedOrders)
{
    const auto overview = decodeOpsScreenSharing(parseJsonText(kBlock));
    ASSERT_TRUE(overview.has_value());
    EXPECT_FALSE(overview->unreadable);
    // The payload sends relayEnabled first and enabled third; the result must not follow that.
    // Dropping an unknown flag is fine, but a missing known one breaks the block.
    const OpsNamedValues<bool> flags{{QStringLiteral("screeningRoomsEnabled"), true},
                                     {QStringLiteral("enabled"), true},
                                     {QStringLiteral("meshEnabled"), true},
                                     {QStringLiteral("relayEnabled"), false}};
    EXPECT_EQ(overview->flags, flags) << "the four flags in their own order, the fifth key dropped";
    ASSERT_EQ(overview->controlPlane.size(), 3);
    // The three entries share one name, so the state is what tells them apart: "DEGRADED" was sent
    // second and must still be second.
    EXPECT_EQ(overview->controlPlane.at(1).state, QStringLiteral("DEGRADED")) << "same names keep the wire order";
    EXPECT_EQ(overview->connections->successRate, 0.75);
    EXPECT_EQ(overview->snapshot->readyPublishers, std::nullopt);
    EXPECT_EQ(overview->snapshot->routes, std::nullopt);
    EXPECT_EQ(overview->snapshot->assistance.device(QStringLiteral("activeDevices")), 3);
    // A device count that was not sent reads as none and does not break the block. The viewers
    // group is stricter: once present, it needs its keys.
    EXPECT_EQ(overview->snapshot->assistance.device(QStringLiteral("probingDevices")), std::nullopt);
}

TEST(OpsScreenSharingDecoderTest, AbsentOrNullIsNoOverviewAndAnyOtherShapeIsUnreadable)
{
    // A default-constructed Json is null, which stands for a server that sends no block.
    EXPECT_EQ(decodeOpsScreenSharing(Json()), std::nullopt);
    for (const char *text : {R"("ok")", "[]", "3"}) {
        const auto overview = decodeOpsScreenSharing(parseJsonText(text));
        ASSERT_TRUE(overview.has_value()) << text;
        // Comparing the whole value also shows that nothing from the input is carried into the
        // unreadable overview.
        EXPECT_EQ(*overview, OpsScreenSharingOverview::unreadableOverview()) << text;
    }
}

// Each edit breaks one rule of a valid block. Both functions are then run on the same input: the
// reader to show which rule stopped it, the decoder to show that the caller gets the unreadable
// overview and no error.
TEST(OpsScreenSharingDecoderTest, EveryBrokenRuleGivesTheUnreadableOverview)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
        const char *rule;
    };
    // These return references into the block, as an edit made on a copy would leave the block
    // valid.
    const auto connections = [](Json &b) -> Json & { return b["connections"]; };
    const auto snapshot = [](Json &b) -> Json & { return b["snapshot"]; };
    const auto assistance = [](Json &b) -> Json & { return b["snapshot"]["assistance"]; };
    // Counts must be JSON integers, so 3.0 is refused although it equals 3, and 2^53 is refused
    // although it fits in 64 bits; from there on a double cannot hold each integer exactly.
    // Window, capacity and limit must equal 900, 2048 and 100. Some rules join fields: a rate is
    // refused without samples, in overflow, or beside partial coverage. maxMachineLoadRatio is not
    // in the base block, so that row adds it. The last message says "date", not the name of the
    // key.
    const Case cases[] = {
        {"version 2", [](Json &b) { b["version"] = 2; }, "Screen ops version."},
        {"two control-plane entries", [](Json &b) { b["controlPlane"].erase(0); }, "Screen control plane."},
        {"four control-plane entries", [](Json &b) { b["controlPlane"].push_back(b["controlPlane"][0]); },
         "Screen control plane."},
        {"unknown state", [](Json &b) { b["state"] = "ok"; }, "Screen ops state."},
        {"flag as text", [](Json &b) { b["flags"]["enabled"] = "true"; }, "Screen ops boolean."},
        {"flag missing", [](Json &b) { b["flags"].erase("relayEnabled"); }, "Screen ops boolean."},
        {"count of -1", [&](Json &b) { connections(b)["admitted"] = -1; }, "Screen ops count."},
        {"count of 3.0", [&](Json &b) { connections(b)["pending"] = 3.0; }, "Screen ops count."},
        {"count of 2^53", [&](Json &b) { snapshot(b)["activeShares"] = 9007199254740992LL; }, "Screen ops count."},
        {"ratio of 1.5", [&](Json &b) { assistance(b)["maxMachineLoadRatio"] = 1.5; }, "Screen ops ratio."},
        {"another scope", [&](Json &b) { connections(b)["scope"] = "CLUSTER"; }, "Screen connection observation scope."},
        {"window of 600", [&](Json &b) { connections(b)["windowSeconds"] = 600; }, "Screen connection observation scope."},
        {"capacity of 1024", [&](Json &b) { connections(b)["capacity"] = 1024; }, "Screen connection observation scope."},
        {"limit of 50", [&](Json &b) { snapshot(b)["limit"] = 50; }, "Screen snapshot scope."},
        {"rate 0.7 for 3 of 4", [&](Json &b) { connections(b)["successRate"] = 0.7; }, "Screen connection denominator."},
        {"no settled samples", [&](Json &b) { connections(b)["succeeded"] = 0; connections(b)["expired"] = 0; },
         "Screen connection denominator."},
        {"a rate without samples", [&](Json &b) { connections(b)["state"] = "NO_SAMPLES"; },
         "Screen connection denominator."},
        {"a rate in overflow", [&](Json &b) { connections(b)["state"] = "OVERFLOW"; }, "Screen connection denominator."},
        {"partial with a coverage rate", [&](Json &b) { snapshot(b)["partial"] = true; }, "Partial coverage."},
        {"month 13", [&](Json &b) { assistance(b)["month"] = "2026-13"; }, "Screen assistance UTC month."},
        {"month of one digit", [&](Json &b) { assistance(b)["month"] = "2026-1"; }, "Screen assistance UTC month."},
        {"viewers missing a key", [&](Json &b) { snapshot(b)["viewers"].erase("recovering"); }, "Screen ops count."},
        {"usage scope", [&](Json &b) { assistance(b)["usageScope"] = "ALL"; }, "Screen assistance usage scope."},
        {"no connections", [](Json &b) { b.erase("connections"); }, "Expected JSON object."},
        {"no snapshot", [](Json &b) { b.erase("snapshot"); }, "Expected JSON object."},
        {"bad observedAt", [](Json &b) { b["controlPlane"][0]["observedAt"] = "soon"; }, "Missing required date: date"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh parse for each row, because the edits erase keys that later rows rely on.
        Json block = parseJsonText(kBlock);
        c.edit(block);
        const Json received = asReceived(block);
        EXPECT_EQ(brokenRule(received), c.rule);
        EXPECT_EQ(decodeOpsScreenSharing(received), OpsScreenSharingOverview::unreadableOverview());
    }
}

// The accepting side of the rules above: each edit stays just inside a limit, so a rule made
// stricter by mistake shows up here.
TEST(OpsScreenSharingDecoderTest, TheRulesAcceptTheirBoundaries)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
    };
    // The rate 0.7499995 is 0.0000005 away from 3 / 4, half of the allowed millionth, whereas 0.7
    // in the other table is 0.05 away.
    const Case cases[] = {
        {"rate within a millionth", [](Json &b) { b["connections"]["successRate"] = 0.7499995; }},
        {"no samples without a rate", [](Json &b) {
             // The state and the rate must change together; with the rate left in place the same
             // state is refused. The counts of 3 and 1 stay, so this state does not require them
             // to be zero.
             b["connections"]["state"] = "NO_SAMPLES";
             b["connections"].erase("successRate");
         }},
        {"partial without a rate", [](Json &b) {
             // Null counts as no rate here, just as the erased key does in the row above.
             b["snapshot"]["partial"] = true;
             b["snapshot"]["assistedCoverageRate"] = nullptr;
         }},
        {"December", [](Json &b) { b["snapshot"]["assistance"]["month"] = "2025-12"; }},
        {"viewers and routes absent", [](Json &b) {
             // The whole viewers group may be missing, although a group that lacks one of its keys
             // is refused.
             b["snapshot"].erase("viewers");
             b["snapshot"].erase("routes");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json block = parseJsonText(kBlock);
        c.edit(block);
        // "(decoded)" means that the reader raised no failure. Should a rule refuse the block, its
        // text appears in the mismatch and names the rule.
        EXPECT_EQ(brokenRule(asReceived(block)), "(decoded)");
    }
}

} // namespace
