// Scene-patch transfer objects from JSON text: the paths of their format errors, the values read
// leniently, and what a patch's verdict and review let a member do.

#include "features/island_scene/scene_patches/data/scene_patches_dto.h"
#include "features/island_scene/scene_patches/domain/scene_patch_review.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vantrel::test::asReceived;
using vantrel::test::parseJsonText;

// A patch that passes every check, from which the tests derive their cases by a single edit. Its
// details matter: the preview's count of 2 matches the two operations, "extra" is a key the client
// has no field for, the one warning is an empty string, and the two dates differ in having
// milliseconds.
constexpr const char *basePatch = R"({"id":"sp_1","islandId":"isl_1","creatorMemberId":"m1","source":"LLM",
  "title":"雨夜港口草案","prompt":"p","summary":"调整天气","status":"PENDING_APPROVAL",
  "operations":[{"op":"set_weather","value":"light_rain"},{"op":"set_time_of_day","value":"night"}],
  "preview":{"operationCount":2,"operations":[{"op":"set_weather"},{"op":"set_time_of_day"}],"valid":true,"riskLevel":"low","extra":{"k":1}},
  "validation":{"valid":true,"riskLevel":"low","warnings":[""],"blockedReasons":[]},
  "createdAt":"2026-12-01T08:00:00.000Z","updatedAt":"2026-12-01T08:00:00Z"})";

// The version counterpart of the patch above. Its creator is null, which the reader must accept.
constexpr const char *baseVersion = R"({"id":"sv_1","islandId":"isl_1","versionNumber":3,"createdByMemberId":null,
  "source":"LLM","title":"t","patchId":"sp_1","createdAt":"2026-12-01T08:00:00Z"})";

// Parses the text anew for each call, so an edit cannot leak into the next case. The edit comes
// before asReceived, so the reader is given the changed value in the same form as an unchanged
// one.
Json edited(const char *text, const std::function<void(Json &)> &edit)
{
    Json value = parseJsonText(text);
    edit(value);
    return asReceived(value);
}

// Returns the message of the format error, or an empty string if the read succeeds, which matches
// none of the expected messages. Exceptions of other types pass through and fail the test.
std::string refusal(const std::function<void()> &read)
{
    try {
        read();
    } catch (const FormatError &error) {
        return error.what();
    }
    return "";
}

// Puts the patch under test second, behind a good one. An error path then has to say patches[1],
// which a reader that reports a fixed index of 0 would get wrong.
Json listOf(const Json &patch)
{
    return Json{{"patches", Json::array({parseJsonText(basePatch), patch})}, {"nextCursor", ""}};
}

TEST(ScenePatchDto, ReadsThePatchAndKeepsItsOperationsAndPreviewWhole)
{
    const ScenePatchListDto list = ScenePatchListDto::fromJson(asReceived(listOf(parseJsonText(basePatch))));
    // The list was built with an empty cursor, and an empty cursor counts as no further page.
    EXPECT_FALSE(list.nextCursor);
    const ScenePatch p = list.toDomain().items.at(0);
    EXPECT_EQ(p.id, "sp_1");
    EXPECT_EQ(p.summary, QStringLiteral("调整天气"));
    ASSERT_EQ(p.operations.size(), 2);
    // Compared as text, so a key that was lost or added on the way shows up as well as a changed
    // value.
    EXPECT_EQ(p.operations[1].json().dump(), R"({"op":"set_time_of_day","value":"night"})");
    ASSERT_TRUE(p.preview);
    EXPECT_EQ(p.preview->json().at("extra").dump(), R"({"k":1})");
    // The empty warning is kept as an entry; the reader does not drop it.
    EXPECT_EQ(p.validation.warnings, QStringList{QString()});
    EXPECT_TRUE(p.canApprove());
}

// Each row breaks one thing and gives the full message. Preview errors carry "preview" in their
// path, but those of the validation do not: a bad validation.valid is reported as
// patches[1].valid. An empty required string gets the same message as a missing one, and the
// number 1 does not pass for a boolean.
TEST(ScenePatchDto, FormatErrorsNameTheirPath)
{
    // The preview's operation count is checked with the same range and the same wording as a scene
    // version.
    const std::string bound = " must be an integral scene version from 0 to 2147483647.";
    const struct {
        const char *name;
        std::function<void(Json &)> edit;
        std::string message;
    } cases[] = {
        {"status missing", [](Json &p) { p.erase("status"); }, "patches[1].status must be a string."},
        {"empty title", [](Json &p) { p["title"] = ""; }, "patches[1].title must be a string."},
        {"count as text", [](Json &p) { p["preview"]["operationCount"] = "2"; }, "patches[1].preview.operationCount" + bound},
        {"preview valid", [](Json &p) { p["preview"]["valid"] = "yes"; }, "patches[1].preview.valid must be a boolean."},
        {"preview risk", [](Json &p) { p["preview"]["riskLevel"] = ""; }, "patches[1].preview.riskLevel must be a string."},
        {"preview op", [](Json &p) { p["preview"]["operations"][0] = Json{{"kind", "x"}}; },
         "patches[1].preview.operations[0].op must be a string."},
        {"preview list", [](Json &p) { p["preview"] = Json::array(); }, "patches[1].preview must be an object with string keys."},
        {"operation not object", [](Json &p) { p["operations"][1] = 3; },
         "patches[1].operations[1] must be an object with string keys."},
        {"operations missing", [](Json &p) { p.erase("operations"); }, "patches[1].operations must be a list of objects."},
        {"validation valid", [](Json &p) { p["validation"]["valid"] = 1; }, "patches[1].valid must be a boolean."},
        {"blocked reason", [](Json &p) { p["validation"]["blockedReasons"] = Json::array({7}); },
         "patches[1].blockedReasons[0] must be a string."},
        {"warnings", [](Json &p) { p["validation"]["warnings"] = "w"; }, "patches[1].warnings must be a string list."},
        {"date", [](Json &p) { p["updatedAt"] = "yesterday"; }, "patches[1].updatedAt must be an ISO date."},
    };
    for (const auto &c : cases) {
        const Json list = asReceived(listOf(edited(basePatch, c.edit)));
        // The result is of no interest, just the exception, hence the cast to void.
        EXPECT_EQ(refusal([&] { (void)ScenePatchListDto::fromJson(list); }), c.message) << c.name;
    }
    // Outside a list the path starts at the patch.
    const Json created = asReceived(Json{{"patch", edited(basePatch, [](Json &p) { p["preview"]["operations"][0].erase("op"); })}});
    EXPECT_EQ(refusal([&] { (void)ScenePatchResponseDto::fromJson(created); }), "preview.operations[0].op must be a string.");
}

// The lenient side of the reader. An optional summary that is empty or of the wrong type becomes
// absent, where a required title in the same state is refused.
TEST(ScenePatchDto, OptionalValuesThatAreEmptyOrNoStringsAreAbsent)
{
    // These are JSON texts, so the first is a quoted empty string and not an empty document.
    for (const char *summary : {R"("")", "7", "null"}) {
        const Json patch = edited(basePatch, [&](Json &p) { p["summary"] = parseJsonText(summary); });
        EXPECT_FALSE(ScenePatchDto::fromJson(patch).patch.summary) << summary;
    }
    // A null preview counts as none, while a preview of the wrong type, such as a list, is a
    // format error. Likewise its count may be missing, as the next line shows, but not be a text.
    EXPECT_FALSE(ScenePatchDto::fromJson(edited(basePatch, [](Json &p) { p["preview"] = nullptr; })).patch.preview);
    EXPECT_TRUE(ScenePatchDto::fromJson(edited(basePatch, [](Json &p) { p["preview"].erase("operationCount"); })).patch.preview);
    const Json versions = parseJsonText(std::string(R"({"versions":[)") + baseVersion + R"(],"nextCursor":"c_50"})");
    const SceneVersionList list = SceneVersionListDto::fromJson(versions).toDomain();
    EXPECT_EQ(list.nextCursor, QStringLiteral("c_50"));
    EXPECT_EQ(list.items.at(0).patchId, QStringLiteral("sp_1"));
}

// The value decides, not its notation: 3.0 is whole and reads as 3. The upper limit is inclusive,
// so 2147483647 passes and 2147483648 is refused, as are -1, the fraction 2.5, the text "3" and
// null.
TEST(ScenePatchDto, VersionNumbersAreIntegralAndBounded)
{
    // Parsed from text so that the value arrives as the floating-point number 3.0; an integer
    // literal would not test the conversion.
    EXPECT_EQ(SceneVersionDto::fromJson(edited(baseVersion, [](Json &v) { v["versionNumber"] = parseJsonText("3.0"); }))
                  .version.versionNumber,
              3);
    EXPECT_EQ(SceneVersionDto::fromJson(edited(baseVersion, [](Json &v) { v["versionNumber"] = parseJsonText("2147483647"); }))
                  .version.versionNumber,
              2147483647);
    for (const char *number : {"-1", "2147483648", "2.5", R"("3")", "null"}) {
        const Json version = edited(baseVersion, [&](Json &v) { v["versionNumber"] = parseJsonText(number); });
        EXPECT_EQ(refusal([&] { (void)SceneVersionDto::fromJson(version); }),
                  "versionNumber must be an integral scene version from 0 to 2147483647.")
            << number;
    }
}

// Status, verdict and review are separate gates. Validate is open until the patch is committed,
// and rollback only afterwards. Approve needs a pending status and commit an approved or draft
// one; both also need an unblocked verdict and a review that reads in full. A patch counts as
// blocked when it is invalid, its risk is "blocked" in whatever case, or it has a reason, even an
// empty one.
TEST(ScenePatch, WhatTheVerdictAndTheReviewOffer)
{
    const struct {
        const char *name;
        std::function<void(Json &)> edit;
        // The five flags of a row stand in this order after the edit, so a field inserted here
        // changes the meaning of the values below.
        bool blocked, validate, approve, commit, rollback;
    } cases[] = {
        {"pending", [](Json &) {}, false, true, true, false, false},
        {"pending in lower case", [](Json &p) { p["status"] = "pending_approval"; }, false, true, true, false, false},
        {"approved", [](Json &p) { p["status"] = "APPROVED"; }, false, true, false, true, false},
        {"draft", [](Json &p) { p["status"] = "DRAFT"; }, false, true, false, true, false},
        {"committed", [](Json &p) { p["status"] = "COMMITTED"; }, false, false, false, false, true},
        {"risk Blocked", [](Json &p) { p["validation"]["riskLevel"] = "Blocked"; p["status"] = "APPROVED"; },
         true, true, false, false, false},
        {"invalid", [](Json &p) { p["validation"]["valid"] = false; }, true, true, false, false, false},
        {"blocked reason", [](Json &p) { p["validation"]["blockedReasons"] = Json::array({""}); },
         true, true, false, false, false},
        {"unknown operation", [](Json &p) {
             p["operations"][0] = Json{{"op", "upsert_scene_zone"}};
             // The status is changed too, so that the refused commit can be put down to the
             // operation: an approved patch with readable operations may be committed, as the
             // "approved" row shows. The verdict itself stays unblocked.
             p["status"] = "APPROVED";
         }, false, true, false, false, false},
        {"count mismatch", [](Json &p) { p["preview"]["operationCount"] = 3; }, false, true, false, false, false},
    };
    for (const auto &c : cases) {
        const ScenePatch p = ScenePatchDto::fromJson(edited(basePatch, c.edit)).toDomain();
        EXPECT_EQ(p.isBlocked(), c.blocked) << c.name;
        EXPECT_EQ(p.canValidate(), c.validate) << c.name;
        EXPECT_EQ(p.canApprove(), c.approve) << c.name;
        EXPECT_EQ(p.canCommit(), c.commit) << c.name;
        EXPECT_EQ(p.canRollback(), c.rollback) << c.name;
    }
}

} // namespace
