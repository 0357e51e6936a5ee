// The availability and quality documents, decoded from JSON text: the blocks a document names must
// be the ones derived from the rest of it, buckets must add up, and quality issues are bounded.

#include "features/island_scene/authoring/domain/authoring_availability.h"
#include "features/island_scene/authoring/domain/authoring_job_decoders.h"

#include "authoring_fixtures.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using authoring_test::edited;
using authoring_test::expectEdits;
using vantrel::test::parseJsonText;

// The accepted base that the rows edit. Its counts add up: 3 - 1 - 0 = 2, 20 - 0 - 0 = 20 and 10 -
// 2 - 1 = 7. No mode is blocked, so a row that brings in a block has to change the modes as well,
// or the document contradicts itself.
const std::string kAvailable = R"({"schemaVersion": 1, "serverTime": "2026-03-01T10:00:00.000Z",
  "service": {"state": "READY", "reason": null},
  "permissions": {"wholeIslandAllowed": true, "localAllowed": true},
  "modes": {"wholeIsland": {"allowed": true, "block": null}, "local": {"allowed": true, "block": null}},
  "quotas": {
    "wholeStarter": {"limit": 3, "consumed": 1, "reserved": 0, "remaining": 2, "resetsAt": null, "scope": "ACCOUNT",
                     "periodStart": "2025-01-01T00:00:00.000Z"},
    "wholeMonthly": {"limit": 20, "consumed": 0, "reserved": 0, "remaining": 20, "resetsAt": "2026-04-01T00:00:00.000Z",
                     "scope": "ACCOUNT", "periodStart": "2026-03-01T00:00:00.000Z"},
    "localDaily": {"limit": 10, "consumed": 2, "reserved": 1, "remaining": 7, "resetsAt": "2026-03-02T00:00:00.000Z",
                   "scope": "ISLAND", "periodStart": "2026-03-01T00:00:00.000Z"}},
  "slots": {"running": false, "pendingCandidates": 0, "occupiedSlots": 0, "wholeAccountReserved": false}})";

// Writes both modes at once. A null pointer means allowed with a JSON null block, a name means not
// allowed with that block. Allowed and block therefore always agree here, and rows that need them
// to disagree write the mode directly.
void setModes(Json &v, const char *whole, const char *local)
{
    v["modes"]["wholeIsland"] = {{"allowed", whole == nullptr}, {"block", whole ? Json(whole) : Json()}};
    v["modes"]["local"] = {{"allowed", local == nullptr}, {"block", local ? Json(local) : Json()}};
}

// Replaces the four counts and leaves scope, period start and reset time alone. The remaining
// count is taken as given and not worked out, so that a row can state a wrong one. The parameters
// are int, which is why the rows near 2^53 assign their values directly.
void setBucket(Json &bucket, int limit, int consumed, int reserved, int remaining)
{
    bucket["limit"] = limit;
    bucket["consumed"] = consumed;
    bucket["reserved"] = reserved;
    bucket["remaining"] = remaining;
}

// The decoded value is dropped because these rows only ask whether decoding throws.
const auto availability = [](const Json &v) { (void)decodeAuthoringAvailability(v); };

TEST(AuthoringAvailabilityDecoder, DecodesTheBaseline)
{
    // Decoding the unedited text shows that the base is accepted by itself, so a refused row fails
    // because of its edit.
    const AuthoringAvailability decoded = decodeAuthoringAvailability(parseJsonText(kAvailable));
    EXPECT_TRUE(decoded.wholeIsland.allowed);
    EXPECT_FALSE(decoded.local.block);
    EXPECT_EQ(decoded.localDaily.remaining, 7);
    EXPECT_EQ(decoded.localDaily.scope, QStringLiteral("ISLAND"));
    // A null reset time decodes to an empty optional. The starter bucket has none, while the
    // monthly one below must have it.
    EXPECT_FALSE(decoded.wholeStarter.resetsAt);
    ASSERT_TRUE(decoded.wholeMonthly.resetsAt);
}

// When several blocks apply, the document has to name the first in a fixed order, not just a true
// one. The rows pin parts of that order: the service state before the role, running before the
// slots, and the role before the quota. Several cases come in pairs with the same state and
// another name, where only the first name is accepted.
TEST(AuthoringAvailabilityDecoder, BlocksMustBeTheDerivedOnes)
{
    expectEdits(kAvailable, availability,
                {{"a reservation elsewhere blocks the whole island only",
                  [](Json &v) {
                      // A whole-island reservation is reported as RUNNING even though the running
                      // flag stays false. The local mode remains open with one slot occupied.
                      v["slots"]["wholeAccountReserved"] = true; v["slots"]["occupiedSlots"] = 1;
                      setModes(v, "RUNNING", nullptr);
                  }, true},
                 {"a reservation elsewhere named as a slot block",
                  [](Json &v) { v["slots"]["wholeAccountReserved"] = true; setModes(v, "CANDIDATE_SLOTS", nullptr); }, false},
                 {"running comes before the slots",
                  [](Json &v) {
                      // Running and two occupied slots hold together here, and both modes must
                      // report RUNNING.
                      v["slots"]["running"] = true; v["slots"]["occupiedSlots"] = 2; v["slots"]["pendingCandidates"] = 1;
                      setModes(v, "RUNNING", "RUNNING");
                  }, true},
                 {"the slots named while running",
                  [](Json &v) {
                      // Again running with two occupied slots, but the document names the slots,
                      // so it is refused although the slots are taken.
                      v["slots"]["running"] = true; v["slots"]["occupiedSlots"] = 2;
                      setModes(v, "CANDIDATE_SLOTS", "CANDIDATE_SLOTS");
                  }, false},
                 {"the role comes before the quota",
                  [](Json &v) {
                      // Only the whole-island permission is withdrawn, so the local mode keeps its
                      // own permission and quota and stays allowed.
                      v["permissions"]["wholeIslandAllowed"] = false;
                      // Both buckets have to be emptied to use up the whole-island quota. With the
                      // starter at 3 - 3 = 0 and the monthly one still at 20, the mode stays
                      // allowed, as a later row shows.
                      setBucket(v["quotas"]["wholeStarter"], 3, 3, 0, 0); setBucket(v["quotas"]["wholeMonthly"], 20, 20, 0, 0);
                      setModes(v, "ROLE", nullptr);
                  }, true},
                 {"the quota named before the role",
                  [](Json &v) {
                      v["permissions"]["wholeIslandAllowed"] = false;
                      setBucket(v["quotas"]["wholeStarter"], 3, 3, 0, 0); setBucket(v["quotas"]["wholeMonthly"], 20, 20, 0, 0);
                      // The quota really is used up, but the missing permission has to be named
                      // instead.
                      setModes(v, "QUOTA", nullptr);
                  }, false},
                 {"whole-island quota is the two buckets together",
                  [](Json &v) { setBucket(v["quotas"]["wholeStarter"], 3, 3, 0, 0); }, true},
                 {"the local quota used up", [](Json &v) { setBucket(v["quotas"]["localDaily"], 10, 9, 1, 0); setModes(v, nullptr, "QUOTA"); }, true},
                 {"paused before everything",
                  [](Json &v) {
                      // A pause blocks both modes. The local permission is withdrawn too, so the
                      // local mode would report ROLE if the pause didn't come first.
                      v["service"] = {{"state", "PAUSED"}, {"reason", "OPERATOR_PAUSED"}};
                      v["permissions"]["localAllowed"] = false; setModes(v, "SERVICE_PAUSED", "SERVICE_PAUSED");
                  }, true},
                 {"unavailable", [](Json &v) {
                      // An unavailable service has its own reason and its own block name, separate
                      // from those of a pause.
                      v["service"] = {{"state", "UNAVAILABLE"}, {"reason", "DEPENDENCIES_UNAVAILABLE"}};
                      setModes(v, "SERVICE_UNAVAILABLE", "SERVICE_UNAVAILABLE");
                  }, true},
                 {"a block the client does not derive", [](Json &v) { setModes(v, nullptr, "ROLE"); }, false},
                 {"allowed with a block", [](Json &v) { v["modes"]["local"] = {{"allowed", true}, {"block", "ROLE"}}; }, false},
                 {"not allowed without a block", [](Json &v) { v["modes"]["local"] = {{"allowed", false}, {"block", nullptr}}; }, false},
                 {"an unknown block", [](Json &v) { setModes(v, nullptr, "WEATHER"); }, false}});
}

// The remaining count is the limit less consumed and reserved, but not below zero: 5 - 4 - 3 = -2
// must be reported as 0, which also blocks the local mode with QUOTA, and 5 - 1 - 1 must be
// reported as 3. Service state and reason have to fit as well: ready takes no reason, paused needs
// one.
TEST(AuthoringAvailabilityDecoder, ServiceBucketsAndSlots)
{
    // The reset time depends on the bucket: the starter must have none, the daily one must have
    // one, and the monthly one must reset after its period starts. Times need milliseconds and a
    // trailing Z, so an offset of +00:00 is refused although it is the same instant. In the row of
    // 2^53 - 1 the consumed and reserved counts are zero, so remaining has to equal the limit;
    // that value is the largest integer up to which a double holds every integer exactly.
    expectEdits(kAvailable, availability,
                {{"ready with a pause reason", [](Json &v) { v["service"]["reason"] = "OPERATOR_PAUSED"; }, false},
                 {"paused without a reason",
                  [](Json &v) { v["service"] = {{"state", "PAUSED"}, {"reason", nullptr}}; setModes(v, "SERVICE_PAUSED", "SERVICE_PAUSED"); }, false},
                 {"5 - 4 - 3 reported as 0", [](Json &v) { setBucket(v["quotas"]["localDaily"], 5, 4, 3, 0); setModes(v, nullptr, "QUOTA"); }, true},
                 {"5 - 4 - 3 reported as 1", [](Json &v) { setBucket(v["quotas"]["localDaily"], 5, 4, 3, 1); }, false},
                 {"5 - 1 - 1 reported as 3", [](Json &v) { setBucket(v["quotas"]["localDaily"], 5, 1, 1, 3); }, true},
                 {"remaining above the limit", [](Json &v) { setBucket(v["quotas"]["localDaily"], 5, 0, 0, 6); }, false},
                 {"a limit of 2^53 - 1", [](Json &v) { setBucket(v["quotas"]["wholeMonthly"], 0, 0, 0, 0); v["quotas"]["wholeMonthly"]["limit"] = 9007199254740991ULL; v["quotas"]["wholeMonthly"]["remaining"] = 9007199254740991ULL; }, true},
                 {"a limit of 2^53", [](Json &v) { v["quotas"]["wholeMonthly"]["limit"] = 9007199254740992ULL; }, false},
                 {"a starter bucket that resets", [](Json &v) { v["quotas"]["wholeStarter"]["resetsAt"] = "2026-04-01T00:00:00.000Z"; }, false},
                 {"a daily bucket that never resets", [](Json &v) { v["quotas"]["localDaily"]["resetsAt"] = nullptr; }, false},
                 {"a monthly bucket resetting at its start", [](Json &v) { v["quotas"]["wholeMonthly"]["resetsAt"] = "2026-03-01T00:00:00.000Z"; }, false},
                 {"a daily bucket of the account", [](Json &v) { v["quotas"]["localDaily"]["scope"] = "ACCOUNT"; }, false},
                 {"a period start without fraction", [](Json &v) { v["quotas"]["localDaily"]["periodStart"] = "2026-03-01T00:00:00Z"; }, false},
                 {"one slot with two candidates", [](Json &v) { v["slots"]["occupiedSlots"] = 1; v["slots"]["pendingCandidates"] = 2; }, false},
                 {"three slots", [](Json &v) { v["slots"]["occupiedSlots"] = 3; }, false},
                 {"a server time with an offset", [](Json &v) { v["serverTime"] = "2026-03-01T10:00:00.000+00:00"; }, false},
                 {"an unexpected key", [](Json &v) { v["hint"] = "x"; }, false}});
}

// A finished result with one gate and two kinds of issue: a FAIL with code, target and box, and an
// UNKNOWN with all three null.
const std::string kQuality = R"({"schemaVersion": 1, "jobId": "awj_ready", "state": "RESULT", "rejectionCode": null,
  "hardGateFailures": ["ROUTE_CONNECTIVITY"],
  "issues": [
    {"category": "COMPOSITION_HIERARCHY", "verdict": "FAIL", "code": "LAYOUT_CROWDED",
     "target": {"kind": "OBJECT", "ref": "p-1"}, "box": [10, 20, 300, 400]},
    {"category": "INTENT_FIDELITY", "verdict": "UNKNOWN", "code": null, "target": null, "box": null}]})";

TEST(AuthoringQualityViewDecoder, StatesGatesAndIssues)
{
    const AuthoringQualityView view = decodeAuthoringQualityView(parseJsonText(kQuality));
    // An ASSERT, because the lines below index into the list and must not run when an issue is
    // missing.
    ASSERT_EQ(view.issues.size(), 2);
    EXPECT_EQ(view.issues[0].targetRef, QStringLiteral("p-1"));
    // The parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(view.issues[0].box, (std::array<int, 4>{10, 20, 300, 400}));
    EXPECT_FALSE(view.issues[1].code);

    // A copy taken out of the temporary document. The rows below capture it by reference and use
    // it to fill up the issue list.
    const Json failing = parseJsonText(kQuality)["issues"][0];
    const auto quality = [](const Json &v) { (void)decodeAuthoringQualityView(v); };
    // The state decides what else may be present. PENDING carries neither gates nor issues, RESULT
    // has no rejection code, and REJECTED has no issues. A rejection with HARD_GATE needs at least
    // one gate, while one for the style must have none.
    expectEdits(kQuality, quality,
                {{"16 gates and 15 issues",
                  [&](Json &v) {
                      // Emptied first, because the base already holds ROUTE_CONNECTIVITY and a
                      // repeated gate is refused. The codes come from the program's own list, so
                      // the row follows that list when it changes.
                      v["hardGateFailures"] = Json::array();
                      for (const std::string_view code : authoringHardGateCodes()) v["hardGateFailures"].push_back(std::string(code));
                      v["issues"] = Json::array();
                      // Fifteen copies of one issue are accepted, so issues may repeat where gates
                      // may not. The next row adds a sixteenth and is refused.
                      for (int i = 0; i < 15; ++i) v["issues"].push_back(failing);
                  }, true},
                 {"16 issues", [&](Json &v) { v["issues"] = Json::array(); for (int i = 0; i < 16; ++i) v["issues"].push_back(failing); }, false},
                 {"a repeated gate", [](Json &v) { v["hardGateFailures"].push_back("ROUTE_CONNECTIVITY"); }, false},
                 {"pending with a gate", [](Json &v) { v["state"] = "PENDING"; v["issues"] = Json::array(); }, false},
                 {"pending, empty", [](Json &v) { v["state"] = "PENDING"; v["issues"] = Json::array(); v["hardGateFailures"] = Json::array(); }, true},
                 {"a result with a rejection code", [](Json &v) { v["rejectionCode"] = "HARD_GATE"; }, false},
                 {"rejected by a gate", [](Json &v) { v["state"] = "REJECTED"; v["rejectionCode"] = "HARD_GATE"; v["issues"] = Json::array(); }, true},
                 {"rejected by a gate without gates",
                  [](Json &v) { v["state"] = "REJECTED"; v["rejectionCode"] = "HARD_GATE"; v["issues"] = Json::array(); v["hardGateFailures"] = Json::array(); }, false},
                 {"rejected for its style with a gate",
                  [](Json &v) { v["state"] = "REJECTED"; v["rejectionCode"] = "UNSUPPORTED_STYLE"; v["issues"] = Json::array(); }, false},
                 {"rejected with an issue", [](Json &v) { v["state"] = "REJECTED"; v["rejectionCode"] = "HARD_GATE"; }, false},
                 {"a flat box", [](Json &v) { v["issues"][0]["box"] = Json::array({10, 10, 10, 20}); }, false},
                 {"a box beyond 1000", [](Json &v) { v["issues"][0]["box"] = Json::array({10, 10, 1001, 20}); }, false},
                 {"a box of five", [](Json &v) { v["issues"][0]["box"] = Json::array({1, 2, 3, 4, 5}); }, false},
                 {"a ref of 81 units", [](Json &v) { v["issues"][0]["target"]["ref"] = std::string(81, 'r'); }, false},
                 {"an unknown issue with a code", [](Json &v) { v["issues"][1]["code"] = "LAYOUT_CROWDED"; }, false},
                 {"another verdict", [](Json &v) { v["issues"][1]["verdict"] = "PASS"; }, false},
                 {"an unknown category", [](Json &v) { v["issues"][1]["category"] = "MOOD"; }, false},
                 {"a job id with a blank", [](Json &v) { v["jobId"] = "awj ready"; }, false}});
}

// No block gives no notice, whatever the mode. A role block gets a text naming the mode, so both
// modes are checked. The texts are compared whole, and any rewording has to be repeated here.
TEST(AuthoringAvailabilityNotice, NamesTheBlockAndTheModeOfARoleBlock)
{
    EXPECT_FALSE(authoringAvailabilityNotice(std::nullopt, AuthoringMode::local));
    EXPECT_EQ(authoringAvailabilityNotice(AuthoringGenerationBlock::role, AuthoringMode::local),
              QStringLiteral("当前角色不能使用局部构想。"));
    EXPECT_EQ(authoringAvailabilityNotice(AuthoringGenerationBlock::role, AuthoringMode::wholeIsland),
              QStringLiteral("当前角色不能使用整岛构想。"));
    // Tells of a failed read of the availability itself and asks the user to try again, so it
    // doesn't name the mode.
    EXPECT_EQ(authoringAvailabilityNotice(AuthoringGenerationBlock::availabilityFailed, AuthoringMode::local),
              QStringLiteral("生成可用性读取失败，请重试。"));
}

} // namespace
