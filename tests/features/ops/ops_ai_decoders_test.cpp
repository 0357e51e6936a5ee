// The AI usage answers: strict decoders whose every break names its field; the data source turns
// them all into one INVALID_API_DATA failure (tested against the service).

#include "features/ops/data/dto/ops_ai_decoders.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "format_failure.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using vantrel::test::asReceived;
using vantrel::test::formatFailureOf;
using vantrel::test::parseJsonText;

// One valid user detail is assembled as JSON text from nested fragments, and the failure cases are
// small edits of it. Each case parses a fresh copy, applies its edit, passes the result through
// asReceived and compares the thrown message exactly, so a case proves both that the field is
// checked and that it is the first one reported. The valid payloads carry nulls wherever a value
// may be absent, which keeps "null" and "missing key" apart.
const char *kUsage = R"({"acceptedJobs": 1, "readyJobs": 1, "failedJobs": 0, "canceledJobs": 0, "otherJobs": 0,
    "calls": 3, "inputTokens": 10, "outputTokens": 5, "totalTokens": null, "unknownCalls": 1,
    "legacyQuotaRecords": {"total": 2, "consumed": 1, "released": 1, "reserved": 0}})";

// Replaces each USAGE marker, searching from the start again after every replacement. This ends
// because kUsage does not contain the marker itself; a fragment that did would loop forever. The
// match is case-sensitive, so the "usage" key is left alone.
std::string withUsage(const char *text)
{
    std::string out = text;
    const std::string marker = "USAGE";
    for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker))
        out.replace(at, marker.size(), kUsage);
    return out;
}

// Not valid JSON until withUsage has filled in the marker.
const char *kUser = R"({"userId": "usr_1", "displayName": "澜屿旅人", "email": null,
    "policy": {"revision": 4, "wholeStarterLimit": null, "wholeMonthlyLimit": 20, "localDailyLimit": null},
    "usage": USAGE, "lastUsedAt": null})";

// The numbers agree with each other: 2 - 1 - 0 leaves 1 for the starter quota and 100 - 30 - 10
// leaves 60 for the monthly one. No localDaily bucket is given, which is the case without an
// island. The pointer from c_str() lives until the full expression ends, and withUsage copies the
// text before then.
std::string detailText()
{
    return withUsage((std::string(R"({"schemaVersion": 1,
      "quotas": {"wholeStarter": {"limit": 2, "consumed": 1, "reserved": 0, "remaining": 1, "resetsAt": null,
                                  "scope": "ACCOUNT", "periodStart": "2025-01-01T00:00:00Z"},
                 "wholeMonthly": {"limit": 100, "consumed": 30, "reserved": 10, "remaining": 60,
                                  "resetsAt": "2026-04-01T00:00:00Z", "scope": "ACCOUNT",
                                  "periodStart": "2026-03-01T00:00:00Z"}},
      "history": {"tokenCollectionStartedAt": null, "legacyTokens": "NOT_RECORDED"},
      "user": )") + kUser + R"(,
      "islands": [{"islandId": "isl_1", "name": "汀澜屿"}],
      "changes": [{"actor": {"userId": "usr_9", "displayName": "值守运营"}, "grant": null, "operationId": "op-1",
                   "createdAt": "2026-03-01T12:00:00Z", "reason": "补偿", "kind": "LIMITS",
                   "beforePolicy": null, "afterPolicy": {"revision": 4, "wholeStarterLimit": null,
                   "wholeMonthlyLimit": 20, "localDailyLimit": null}, "result": "APPLIED"}]})")
                         .c_str());
}

TEST(OpsAiDecodersTest, ValidPayloadsDecode)
{
    const OpsAiUserDetail detail = decodeOpsAiUserDetail(parseJsonText(detailText()));
    EXPECT_EQ(detail.user.email, std::nullopt) << "a present null e-mail is none";
    EXPECT_EQ(detail.user.usage.totalTokens, std::nullopt);
    EXPECT_EQ(detail.user.policy.revision, 4);
    EXPECT_EQ(detail.localDaily, std::nullopt) << "no island named, no local bucket";
    EXPECT_EQ(detail.wholeMonthly.remaining, 60);
    ASSERT_EQ(detail.changes.size(), 1);
    EXPECT_EQ(detail.changes.first().beforePolicy, std::nullopt);
    EXPECT_EQ(detail.changes.first().result, QStringLiteral("APPLIED"));

    // A total of 12 beside null input and output counts shows that the total is taken as given,
    // not summed from its parts.
    const auto calls = decodeOpsAiCalls(parseJsonText(R"({"schemaVersion": 1, "nextCursor": "o25", "items": [
        {"id": "c1", "jobId": null, "islandId": null, "mode": null, "purpose": "STYLE_PLAN", "model": "m",
         "startedAt": "2026-03-01T12:00:00Z", "finishedAt": null, "status": "DONE", "outcome": "SUCCEEDED",
         "inputTokens": null, "outputTokens": null, "totalTokens": 12, "cachedInputTokens": null,
         "reasoningTokens": null}]})"));
    ASSERT_EQ(calls.items.size(), 1);
    EXPECT_EQ(calls.items.first().mode, std::nullopt);
    EXPECT_EQ(calls.items.first().totalTokens, 12);
    EXPECT_EQ(calls.nextCursor, QStringLiteral("o25"));
}

// The messages are part of what is tested, so rewording one in a decoder or renaming a field
// breaks its case here.
TEST(OpsAiDecodersTest, TheFirstBrokenFieldNamesItself)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
        const char *message;
    };
    // The explicit reference return type is needed: without it the lambda would return a copy and
    // the edits would never reach the payload.
    const auto user = [](Json &d) -> Json & { return d["user"]; };
    // The first case breaks two things at once, the version and the quotas, to show that the
    // version is checked before the rest. A count written 3.0 is refused although its value is
    // whole, because the number's JSON type is tested, not its value.
    const Case cases[] = {
        {"schema version 2, before anything else", [](Json &d) { d["schemaVersion"] = 2; d.erase("quotas"); },
         "Unsupported Ops AI schema version."},
        {"no schema version", [](Json &d) { d.erase("schemaVersion"); }, "Unsupported Ops AI schema version."},
        {"no e-mail key", [&](Json &d) { user(d).erase("email"); }, "Missing field: email"},
        {"e-mail a number", [&](Json &d) { user(d)["email"] = 3; }, "Expected nullable string: email"},
        {"empty display name", [&](Json &d) { user(d)["displayName"] = ""; }, "Missing required string: displayName"},
        {"calls written 3.0", [&](Json &d) { user(d)["usage"]["calls"] = 3.0; }, "Expected nonnegative integer: calls"},
        {"negative calls", [&](Json &d) { user(d)["usage"]["calls"] = -1; }, "Expected nonnegative integer: calls"},
        {"token total a fraction", [&](Json &d) { user(d)["usage"]["totalTokens"] = 1.5; },
         "Expected nullable nonnegative integer: totalTokens"},
        {"last used not a date", [&](Json &d) { user(d)["lastUsedAt"] = "soon"; }, "Expected date: lastUsedAt"},
        {"changes an object", [](Json &d) { d["changes"] = Json::object(); }, "Expected items list."},
        {"an island without a name", [](Json &d) { d["islands"][0].erase("name"); }, "Missing required string: name"},
        {"an empty change reason", [](Json &d) { d["changes"][0]["reason"] = ""; }, "Missing required string: reason"},
        {"a bucket without its period start", [](Json &d) { d["quotas"]["wholeMonthly"].erase("periodStart"); },
         "Missing required date: periodStart"},
        {"a local bucket not an object", [](Json &d) { d["quotas"]["localDaily"] = 5; }, "Expected JSON object."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed anew for each case, so an edit never carries over into the next one.
        Json payload = parseJsonText(detailText());
        c.edit(payload);
        const Json received = asReceived(payload);
        // A case that decodes without an error yields "(decoded)", which then shows up in the
        // mismatch instead of passing silently.
        EXPECT_EQ(formatFailureOf([&] { (void)decodeOpsAiUserDetail(received); }), c.message);
    }
    // A null bucket is accepted like an absent one, while the value 5 in the last case above is an
    // error: the field is optional but, when filled, must be an object.
    Json withLocal = parseJsonText(detailText());
    withLocal["quotas"]["localDaily"] = nullptr;
    EXPECT_EQ(decodeOpsAiUserDetail(asReceived(withLocal)).localDaily, std::nullopt) << "null is no bucket";
}

// All three keys are written even when empty. The comparison is on the exact text, so it also
// fixes the key order, which is the order of the limits and not alphabetical.
TEST(OpsAiDecodersTest, QuotaLimitsAreWrittenTogetherWithNullForTheDefault)
{
    EXPECT_EQ(dumpJson(opsAiQuotaLimitsJson({std::nullopt, 7, std::nullopt})),
              R"({"wholeStarterLimit":null,"wholeMonthlyLimit":7,"localDailyLimit":null})");
}

} // namespace
