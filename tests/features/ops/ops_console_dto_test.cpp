// The console's answers decode into records or fail with the exact English message of the first
// broken field; a page whose one entry is broken is lost whole. Inputs are parsed from JSON text.

#include "features/ops/data/data_sources/http_ops_remote_data_source.h"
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
using Source = HttpOpsRemoteDataSource;
using Edit = std::function<void(Json &)>;

// The text stays unchanged: the failure table parses it afresh for its edits. targetId and
// nextCursor carry padding that reading strips, while reason is a lone space, so one entry shows
// both rules for text. The island and reporter names sit in nested objects here but come out as
// plain fields of the report.
const char *kReports = R"({"reports": [{
    "island": {"id": "isl_1", "name": "汀澜屿"}, "reporter": {"id": "usr_2", "displayName": "远岸来客"},
    "id": "rpt_1", "category": "SPAM", "status": "OPEN", "targetType": "TEXT_CHAT_MESSAGE",
    "targetId": "  msg_9  ", "reason": " ", "createdAt": "2026-03-01T12:34:56.789Z"}], "nextCursor": " o25 "})";

// The cursor is a number on purpose: 25 must read as no cursor, not as the text "25" and not as a
// failure of the page.
const char *kUsers = R"({"users": [{"id": "usr_1", "displayName": "澜屿旅人", "status": "ACTIVE",
    "email": "   ", "devUserKey": "local-dev"}], "nextCursor": 25})";

// The number in description and the unparsable archivedAt must not fail the page, because neither
// field is required. createdAt and updatedAt have to parse. There is no nextCursor key at all.
const char *kIslands = R"({"islands": [{"id": "isl_1", "slug": "tinglan", "name": "汀澜屿", "description": 7,
    "ownerUserId": "usr_1", "archivedAt": "not a date", "createdAt": "2025-01-01T08:00:00Z",
    "updatedAt": "2025-01-02T08:00:00Z"}]})";

// The fields of the wrong kind (statusCode 404.5, requestId null, userId 3) are optional ones, so
// the event still decodes. The same kind of mistake in code, which is required, is a failure in
// the table below.
const char *kEvents = R"({"events": [{"id": "evt_1", "source": "api", "severity": "Critical", "code": "UPSTREAM",
    "message": "失败", "route": "/ops/health", "method": "GET", "statusCode": 404.5, "requestId": null,
    "userId": 3, "islandId": " isl_1 ", "createdAt": "2026-03-01T12:34:56.789Z"}], "nextCursor": null})";

const char *kAudit = R"({"auditLogs": [{"id": "aud_1", "action": "USER_BANNED", "targetType": "USER",
    "createdAt": "2026-03-01T12:34:56.789Z"}], "nextCursor": ""})";

// Status occurs twice, on the admin and on the nested user. The failure table erases the nested
// one while the outer "ACTIVE" stays, which shows that the outer value does not stand in for it.
const char *kAdmins = R"({"systemAdmins": [{"user": {"displayName": "管理员", "email": null, "status": "ACTIVE"},
    "id": "sa_1", "userId": "usr_1", "role": "SUPER_ADMIN", "status": "ACTIVE", "lastUsedAt": "2026-03-01T12:00:00Z",
    "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-01T00:00:00Z"}]})";

// The users group mixes an integer, a null, a fraction and a text to show how a metric reads each.
// Empty groups are valid, but a group must still be an object: the table sets media to 3 and
// expects a failure.
const char *kOverview = R"({"overview": {"users": {"total": 12, "active": null, "banned": 2.5, "createdToday": "3"},
    "islands": {}, "voice": {"openRooms": -4}, "voiceBubbles": {}, "media": {}, "reports": {"open": 3},
    "domainEvents": {"pending": 0}, "latestAuditAt": "nope", "generatedAt": "2026-03-01T12:00:00Z"}})";

// The screenSharing block has the wrong version and lacks its other keys, yet the health answer
// around it must survive.
const char *kHealth = R"({"health": {"checks": [{"name": "database", "status": "ok", "message": "正常"}],
    "status": "degraded", "checkedAt": "2026-03-01T12:00:00Z", "screenSharing": {"version": 2}}})";

// ready exceeds total (12 of 10) and incomplete is a fraction, both of which are accepted. The
// receipts have no latestSucceededAt, which is the valid way to say that there is none.
const char *kPipeline = R"({"scenePipeline": {"mode": "optional",
    "islands": {"total": 10, "ready": 12, "incomplete": 2.4},
    "blockers": {"activeV1Patches": 2, "unlinkedProposals": 0},
    "receipts": {"last24Hours": {"succeeded": 1, "legacy": 0}, "last7Days": {"succeeded": 3, "legacy": 1},
                 "expired": 0},
    "events": {"last24Hours": {"replays": 5, "versionConflicts": 0, "idempotencyConflicts": 0, "failures": 0},
               "last7Days": {"replays": 5, "versionConflicts": 1, "idempotencyConflicts": 0, "failures": 1}}}})";

// Runs the unedited payloads through the same entry points as the failure table, so a message
// expected there comes from the edit and not from the base text. The size checks that use ASSERT
// stop the test before first() is called on an empty list.
TEST(OpsConsoleDtoTest, ValidAnswersDecodeByTheirReadingRules)
{
    const auto reports = Source::pageFromData<OpsReportDto>(parseJsonText(kReports), "reports");
    ASSERT_EQ(reports.items.size(), 1);
    const OpsReport report = reports.items.first().toDomain();
    EXPECT_EQ(report.islandName, QStringLiteral("汀澜屿"));
    EXPECT_EQ(report.reporterDisplayName, QStringLiteral("远岸来客"));
    EXPECT_EQ(report.targetId, QStringLiteral("msg_9")) << "optional text is trimmed";
    EXPECT_EQ(report.reason, QStringLiteral(" ")) << "required text is not trimmed; a blank is accepted";
    EXPECT_EQ(reports.nextCursor, QStringLiteral("o25"));

    const auto users = Source::pageFromData<OpsUserDto>(parseJsonText(kUsers), "users");
    EXPECT_EQ(users.items.first().toDomain().email, std::nullopt) << "a blank optional text is none";
    EXPECT_EQ(users.items.first().toDomain().devUserKey, QStringLiteral("local-dev"));
    EXPECT_EQ(users.nextCursor, std::nullopt) << "a number is no cursor";

    // The page is a temporary that ends with this statement. island is declared as a value, not a
    // reference, so it can be read afterwards.
    const OpsIsland island = Source::pageFromData<OpsIslandDto>(parseJsonText(kIslands), "islands").items.first().toDomain();
    EXPECT_EQ(island.archivedAt, std::nullopt) << "an unparsable archive time reads as active";

    const OpsOperationalEvent event =
        Source::pageFromData<OpsOperationalEventDto>(parseJsonText(kEvents), "events").items.first().toDomain();
    // The half is what makes this value useful: rounding to the nearest even number would give
    // 404, and cutting off the fraction would too.
    EXPECT_EQ(event.statusCode, 405) << "404.5 rounds half away from zero";
    EXPECT_EQ(event.islandId, QStringLiteral("isl_1"));

    // Only the cursor is compared, but the page must have decoded its entry first, so an audit
    // record with just these four keys is accepted as well.
    EXPECT_EQ(Source::pageFromData<OpsAuditLogDto>(parseJsonText(kAudit), "auditLogs").nextCursor, std::nullopt);

    // Admins come as a bare list with no page around it, so there is no list name to pass and no
    // cursor to check.
    const QList<OpsSystemAdminDto> admins = Source::systemAdminsFromData(parseJsonText(kAdmins));
    ASSERT_EQ(admins.size(), 1);
    EXPECT_EQ(admins.first().toDomain().displayName, QStringLiteral("管理员"));
    EXPECT_EQ(admins.first().toDomain().email, std::nullopt);

    const OpsOverview overview = Source::objectFromData<OpsOverviewDto>(parseJsonText(kOverview), "overview").toDomain();
    // The order is part of the expectation. Sorted by name, active would come first and total
    // last, so the decoder has to keep the order of the payload. The text "3" gives 0 because text
    // is not converted to a number.
    const OpsNamedValues<qint64> expected{{QStringLiteral("total"), 12},
                                          {QStringLiteral("active"), 0},
                                          {QStringLiteral("banned"), 3},
                                          {QStringLiteral("createdToday"), 0}};
    EXPECT_EQ(overview.users.metrics, expected) << "names in the server's order, non-integers as 0, 2.5 as 3";
    // Metrics are looser than the scene pipeline's counts, where -1 fails the answer.
    EXPECT_EQ(overview.voice.metric(QStringLiteral("openRooms")), -4) << "no bound on a metric";
    EXPECT_TRUE(overview.islands.metrics.isEmpty());
    // An unparsable latestAuditAt is dropped, whereas generatedAt is required and fails the answer
    // when it is missing.
    EXPECT_EQ(overview.latestAuditAt, std::nullopt);

    const OpsHealth health = Source::objectFromData<OpsHealthDto>(parseJsonText(kHealth), "health").toDomain();
    ASSERT_EQ(health.checks.size(), 1);
    // ASSERT leaves the test here if the block is absent; reading through an empty optional on the
    // next line would be undefined behaviour.
    ASSERT_TRUE(health.screenSharing.has_value());
    EXPECT_TRUE(health.screenSharing->unreadable) << "a malformed block gives the unreadable overview";

    const OpsScenePipelineOverview pipeline =
        Source::objectFromData<OpsScenePipelineOverviewDto>(parseJsonText(kPipeline), "scenePipeline").toDomain();
    EXPECT_EQ(pipeline.mode, OpsScenePipelineMode::optional);
    EXPECT_EQ(pipeline.islands.ready, 12) << "no relation between the counts is checked";
    EXPECT_EQ(pipeline.islands.incomplete, 2) << "2.4 reads as 2";
    // Absence is accepted, but a latestSucceededAt that is present and not a date fails the
    // answer, unlike latestAuditAt in the overview.
    EXPECT_EQ(pipeline.receipts.latestSucceededAt, std::nullopt);
}

// Each row takes a payload known to decode, breaks it with one edit and compares the failure text
// exactly. Changing the wording of a message, or the order in which fields are read, therefore
// breaks rows here.
TEST(OpsConsoleDtoTest, ABrokenFieldFailsTheWholeAnswerWithItsMessage)
{
    // The decoders return different types, so decode hides them behind one signature and a single
    // loop can run the whole table. message is the full expected text, not a part of it.
    struct Case {
        const char *name;
        const char *payload;
        std::function<void(const Json &)> decode;
        Edit edit;
        const char *message;
    };
    // These wrappers drop the decoded value, since a row is judged by its failure alone. The list
    // name passed here also ends up in the message, as in "Expected auditLogs list."
    const auto reports = [](const Json &data) { (void)Source::pageFromData<OpsReportDto>(data, "reports"); };
    const auto users = [](const Json &data) { (void)Source::pageFromData<OpsUserDto>(data, "users"); };
    const auto islands = [](const Json &data) { (void)Source::pageFromData<OpsIslandDto>(data, "islands"); };
    const auto events = [](const Json &data) { (void)Source::pageFromData<OpsOperationalEventDto>(data, "events"); };
    const auto audit = [](const Json &data) { (void)Source::pageFromData<OpsAuditLogDto>(data, "auditLogs"); };
    const auto admins = [](const Json &data) { (void)Source::systemAdminsFromData(data); };
    const auto overview = [](const Json &data) { (void)Source::objectFromData<OpsOverviewDto>(data, "overview"); };
    const auto health = [](const Json &data) { (void)Source::objectFromData<OpsHealthDto>(data, "health"); };
    const auto pipeline = [](const Json &data) { (void)Source::objectFromData<OpsScenePipelineOverviewDto>(data, "scenePipeline"); };
    // The explicit reference return type matters: without it the lambda would return a copy, the
    // edits would change that copy, and the payload would still decode.
    const auto report = [](Json &data) -> Json & { return data["reports"][0]; };
    // Two rows break two fields at once to fix the reading order: with island and id both gone the
    // island is reported, and with checks and status both gone the checks are. A message names the
    // key without its path, so a missing island name reads just "name". Modes match by exact case,
    // and the refused value is repeated in the message.
    const Case cases[] = {
        {"data not an object", kReports, reports, [](Json &d) { d = Json::array(); }, "Expected JSON object."},
        {"no reports list", kReports, reports, [](Json &d) { d.erase("reports"); }, "Expected reports list."},
        {"an entry not an object", kReports, reports, [](Json &d) { d["reports"].push_back("x"); }, "Expected JSON object."},
        {"report without island, before its id", kReports, reports,
         [&](Json &d) { report(d).erase("island"); report(d).erase("id"); }, "Expected JSON object."},
        {"island without name", kReports, reports, [&](Json &d) { report(d)["island"].erase("name"); },
         "Missing required string: name"},
        {"empty required text", kReports, reports, [&](Json &d) { report(d)["category"] = ""; },
         "Missing required string: category"},
        {"unparsable createdAt", kReports, reports, [&](Json &d) { report(d)["createdAt"] = "yesterday"; },
         "Missing required date: createdAt"},
        {"user status missing", kUsers, users, [](Json &d) { d["users"][0].erase("status"); },
         "Missing required string: status"},
        {"island updatedAt missing", kIslands, islands, [](Json &d) { d["islands"][0].erase("updatedAt"); },
         "Missing required date: updatedAt"},
        {"event code a number", kEvents, events, [](Json &d) { d["events"][0]["code"] = 5; },
         "Missing required string: code"},
        {"audit list an object", kAudit, audit, [](Json &d) { d["auditLogs"] = Json::object(); },
         "Expected auditLogs list."},
        {"admins an object", kAdmins, admins, [](Json &d) { d["systemAdmins"] = Json::object(); },
         "Expected systemAdmins list."},
        {"admin user without status", kAdmins, admins, [](Json &d) { d["systemAdmins"][0]["user"].erase("status"); },
         "Missing required string: status"},
        {"overview answer without overview", kOverview, overview, [](Json &d) { d.erase("overview"); },
         "Expected JSON object."},
        {"overview group not an object", kOverview, overview, [](Json &d) { d["overview"]["media"] = 3; },
         "Expected JSON object."},
        {"overview without generatedAt", kOverview, overview, [](Json &d) { d["overview"].erase("generatedAt"); },
         "Missing required date: generatedAt"},
        {"health answer without health", kHealth, health, [](Json &d) { d.erase("health"); }, "Expected JSON object."},
        {"health without checks, before status", kHealth, health,
         [](Json &d) { d["health"].erase("checks"); d["health"].erase("status"); }, "Expected health checks list."},
        {"a check that is a string", kHealth, health, [](Json &d) { d["health"]["checks"].push_back("db"); },
         "Expected JSON object."},
        {"mode with a capital", kPipeline, pipeline, [](Json &d) { d["scenePipeline"]["mode"] = "Optional"; },
         "Unsupported scene pipeline mode: Optional"},
        {"empty mode", kPipeline, pipeline, [](Json &d) { d["scenePipeline"]["mode"] = ""; },
         "Missing required string: mode"},
        {"negative count", kPipeline, pipeline, [](Json &d) { d["scenePipeline"]["islands"]["total"] = -1; },
         "Missing or invalid non-negative count: total"},
        {"count as text", kPipeline, pipeline, [](Json &d) { d["scenePipeline"]["blockers"]["activeV1Patches"] = "2"; },
         "Missing or invalid non-negative count: activeV1Patches"},
        {"absent count", kPipeline, pipeline, [](Json &d) { d["scenePipeline"]["receipts"].erase("expired"); },
         "Missing or invalid non-negative count: expired"},
        {"event window missing", kPipeline, pipeline, [](Json &d) { d["scenePipeline"]["events"].erase("last7Days"); },
         "Expected JSON object."},
        {"latestSucceededAt empty", kPipeline, pipeline,
         [](Json &d) { d["scenePipeline"]["receipts"]["latestSucceededAt"] = ""; }, "Invalid date: latestSucceededAt"},
        {"latestSucceededAt a number", kPipeline, pipeline,
         [](Json &d) { d["scenePipeline"]["receipts"]["latestSucceededAt"] = 5; }, "Invalid date: latestSucceededAt"},
    };
    // The trace adds the row's name to a failure, and EXPECT lets the remaining rows run after one
    // has failed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing again for each row keeps an edit from leaking into later rows that share the
        // payload, such as the seven that use kReports.
        Json data = parseJsonText(c.payload);
        c.edit(data);
        const Json received = asReceived(data);
        // If an edit stops breaking anything, formatFailureOf returns "(decoded)" instead of a
        // message, so the row fails rather than passing unnoticed.
        EXPECT_EQ(formatFailureOf([&] { c.decode(received); }), c.message);
    }
}

// Separates "no block" from "a block that cannot be read": here the optional is empty, while
// kHealth above yields an overview marked unreadable.
TEST(OpsConsoleDtoTest, AHealthAnswerWithoutScreenSharingHasNoOverview)
{
    for (const char *block : {"", R"(, "screenSharing": null)"}) {
        // The health object is left open after checkedAt so that block can be added as a further
        // key; the two braces then close health and the answer. The empty checks list is valid,
        // since only a missing list is refused.
        const std::string text = std::string(R"({"health": {"checks": [], "status": "ok", "checkedAt": "2026-03-01T12:00:00Z")")
                                 + block + "}}";
        const OpsHealth health = Source::objectFromData<OpsHealthDto>(parseJsonText(text), "health").toDomain();
        EXPECT_EQ(health.screenSharing, std::nullopt) << block;
    }
}

} // namespace
