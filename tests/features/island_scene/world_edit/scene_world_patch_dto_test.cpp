// The strict readers of the scene-patch answers: the create and commit answers of
// tests/fixtures/world_edit, each changed in one way per row of a table.

#include "features/island_scene/world_edit/world_edit_fixture.h"

#include "features/island_scene_model/world_edit/scene_world_patch_dto.h"
#include "shared/errors/format_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using world_edit_test::fixture;
using vantrel::test::asReceived;

// Both ids have to equal the ones stored in the answer fixtures, because the unchanged rows
// compare the decoded result with them.
const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kPatch = QStringLiteral("sp_0001");

// The operations the client sent: the fixture's, in canonical order.
Json sentOperations()
{
    // Read from disk again on each call, so a row that edits its own copy of the answer can't also
    // alter the list it is compared with. Without that separation, radius_changed would compare
    // the edit with itself and pass.
    return fixture("patch_create_answer.json").at("patch").at("operations");
}

// One case of a table. The change edits a freshly loaded answer in place, and the error is the
// exact text of the exception, so rewording a message in the readers means changing the rows here
// too.
struct Row {
    const char *name;
    std::function<void(Json &)> change;
    const char *error; // nullptr: accepted
};

// Folds a decode into one string, so accepted and refused rows share a single comparison. Only
// FormatError counts as a refusal: any other exception, such as one thrown by the JSON library on
// a wrong type, leaves this function and ends the test instead of passing for a refusal.
std::string outcome(const std::function<void()> &decode)
{
    try {
        decode();
        return "accepted";
    } catch (const FormatError &error) {
        return error.what();
    }
}

// The expected messages also pin the order of the checks where one change breaks two rules. A plan
// revision of 0 differs from the expected 3 as well, but must be reported as an invalid number,
// while 4 is reported as an identity mismatch. An empty operation list likewise fails on its count
// before it is compared with what was sent.
TEST(SceneWorldPatchDtoTest, CreateAnswerTable)
{
    const std::vector<Row> rows = {
        {"as_sent", [](Json &) {}, nullptr},
        {"operation_keys_in_another_order",
         [](Json &d) {
             // Same values, other key order: the comparison with the sent operations has to go by
             // content, or this row would end as a mismatch.
             Json &op = d["patch"]["operations"][0];
             op = Json{{"steps", 2}, {"radius", 1}, {"cellZ", 4}, {"cellX", 3}, {"chunkZ", 2}, {"chunkX", 1},
                       {"op", "terrain.raise"}};
         },
         nullptr},
        {"radius_changed", [](Json &d) { d["patch"]["operations"][0]["radius"] = 2; }, "Patch operations mismatch."},
        {"operation_dropped",
         [](Json &d) {
             // The operation is taken out of the list, the count and the preview together, so the
             // answer still agrees with itself. Only the comparison with the two operations that
             // were sent can then refuse it.
             d["patch"]["operations"].erase(1);
             d["patch"]["preview"]["operationCount"] = 1;
             d["patch"]["preview"]["operations"].erase(1);
         },
         "Patch operations mismatch."},
        {"extra_patch_key", [](Json &d) { d["patch"]["layoutHints"] = Json::array(); }, "Invalid patch fields."},
        {"extra_data_key", [](Json &d) { d["version"] = nullptr; }, "Invalid create response fields."},
        {"data_not_an_object", [](Json &d) { d = Json::array(); }, "Invalid create response."},
        {"status_committed", [](Json &d) { d["patch"]["status"] = "COMMITTED"; }, "Invalid patch.status."},
        {"other_island", [](Json &d) { d["patch"]["islandId"] = "isl_other"; }, "Patch identity mismatch."},
        {"other_plan_revision", [](Json &d) { d["patch"]["expectedPlanRevision"] = 4; }, "Patch identity mismatch."},
        {"plan_revision_zero", [](Json &d) { d["patch"]["expectedPlanRevision"] = 0; }, "Invalid expectedPlanRevision."},
        {"empty_id", [](Json &d) { d["patch"]["id"] = ""; }, "Invalid patch.id."},
        {"id_with_newline", [](Json &d) { d["patch"]["id"] = "sp\n1"; }, "Invalid patch.id."},
        {"creator_null", [](Json &d) { d["patch"]["creatorMemberId"] = nullptr; }, "Invalid patch.creatorMemberId."},
        {"source_llm", [](Json &d) { d["patch"]["source"] = "LLM"; }, "Invalid patch.source."},
        {"other_title", [](Json &d) { d["patch"]["title"] = "编辑"; }, "Invalid patch.title."},
        {"prompt_empty", [](Json &d) { d["patch"]["prompt"] = ""; }, nullptr},
        {"prompt_500", [](Json &d) { d["patch"]["prompt"] = std::string(500, 'x'); }, nullptr},
        {"prompt_501", [](Json &d) { d["patch"]["prompt"] = std::string(501, 'x'); }, "Invalid patch.prompt."},
        {"summary_240_cjk",
         [](Json &d) {
             // The character takes three bytes in UTF-8, so 240 of them make 720 bytes and are
             // still accepted, while 241 ASCII letters in the next row are refused. The limit
             // therefore can't be a byte count.
             std::string text;
             for (int i = 0; i < 240; ++i)
                 text += "屿";
             d["patch"]["summary"] = text;
         },
         nullptr},
        {"summary_241", [](Json &d) { d["patch"]["summary"] = std::string(241, 's'); }, "Invalid patch.summary."},
        {"operations_empty",
         [](Json &d) { d["patch"]["operations"] = Json::array(); }, "Invalid operation count."},
        {"preview_count_off", [](Json &d) { d["patch"]["preview"]["operationCount"] = 3; },
         "Invalid preview.operationCount."},
        {"preview_not_valid", [](Json &d) { d["patch"]["preview"]["valid"] = false; }, "Invalid preview.valid."},
        {"preview_high_risk", [](Json &d) { d["patch"]["preview"]["riskLevel"] = "high"; }, "Invalid preview.riskLevel."},
        {"preview_operations_short", [](Json &d) { d["patch"]["preview"]["operations"].erase(0); },
         "Invalid preview operations."},
        {"preview_operation_other_op", [](Json &d) { d["patch"]["preview"]["operations"][1]["op"] = "placement.move"; },
         "Invalid preview operation."},
        {"preview_operation_extra_key", [](Json &d) { d["patch"]["preview"]["operations"][0]["cells"] = 9; },
         "Invalid preview operation fields."},
        {"preview_extra_key", [](Json &d) { d["patch"]["preview"]["cost"] = 1; }, "Invalid preview fields."},
        {"one_warning", [](Json &d) { d["patch"]["validation"]["warnings"] = Json::array({"靠近码头"}); }, nullptr},
        {"warning_not_text", [](Json &d) { d["patch"]["validation"]["warnings"] = Json::array({1}); },
         "Invalid patch validation."},
        {"one_blocked_reason", [](Json &d) { d["patch"]["validation"]["blockedReasons"] = Json::array({"LOCKED"}); },
         "Invalid patch validation."},
        {"validation_not_valid", [](Json &d) { d["patch"]["validation"]["valid"] = false; }, "Invalid validation.valid."},
        {"base_version_real", [](Json &d) { d["patch"]["baseSceneVersion"] = 7.0; }, "Invalid baseSceneVersion."},
        {"schema_version_3", [](Json &d) { d["patch"]["operationSchemaVersion"] = 3; }, "Invalid operationSchemaVersion."},
        {"created_without_zone", [](Json &d) { d["patch"]["createdAt"] = "2026-12-16T08:30:00"; }, "Invalid createdAt."},
        {"updated_date_only", [](Json &d) { d["patch"]["updatedAt"] = "2026-12-16Z"; }, "Invalid updatedAt."},
    };
    for (const Row &row : rows) {
        // Names the row in any failure message. The checks below are EXPECTs, so one failing row
        // doesn't hide the rows after it.
        SCOPED_TRACE(row.name);
        Json data = fixture("patch_create_answer.json");
        row.change(data);
        // Applied after the change, so the values a row has written pass through it together with
        // the rest of the fixture.
        data = asReceived(data);
        const std::string result = outcome([&] {
            // The expected island, plan revision 3 and operations stay fixed for all rows. Only
            // the answer varies, so a mismatch always comes from the row's change.
            const SceneWorldPatchMutationDto dto = decodeSceneWorldCreatedPatchData(data, kIsland, 3, sentOperations());
            // Reached only when the decoder returns; a refused row throws before it. The extra
            // parentheses keep the commas inside the braces from splitting the macro's arguments.
            EXPECT_EQ(dto, (SceneWorldPatchMutationDto{kPatch, kIsland, 3}));
        });
        EXPECT_EQ(result, row.error ? row.error : "accepted");
    }
}

// The commit reader is given the patch id and the plan revision, but neither the island nor the
// sent operations. A version naming another island must still be refused, even though the caller
// passes no island to compare it with.
TEST(SceneWorldPatchDtoTest, CommitAnswerTable)
{
    // Null is judged field by field. The version may lack its creator and its patch id, whereas
    // the create answer's patch must name its creator: the two rows called creator_null touch
    // different fields and expect opposite results. An empty string doesn't stand in for null, as
    // parent_empty shows.
    const std::vector<Row> rows = {
        {"as_answered", [](Json &) {}, nullptr},
        {"still_draft", [](Json &d) { d["patch"]["status"] = "DRAFT"; }, "Invalid patch.status."},
        {"other_patch", [](Json &d) { d["patch"]["id"] = "sp_0002"; }, "Patch identity mismatch."},
        {"without_version", [](Json &d) { d.erase("version"); }, "Invalid commit response fields."},
        {"version_not_an_object", [](Json &d) { d["version"] = "v1"; }, "Invalid version."},
        {"version_extra_key", [](Json &d) { d["version"]["snapshot"] = Json::object(); }, "Invalid version fields."},
        {"version_of_another_island", [](Json &d) { d["version"]["islandId"] = "isl_other"; },
         "Invalid version.islandId."},
        {"version_number_negative", [](Json &d) { d["version"]["versionNumber"] = -1; }, "Invalid version.versionNumber."},
        {"creator_null", [](Json &d) { d["version"]["createdByMemberId"] = nullptr; }, nullptr},
        {"source_system", [](Json &d) { d["version"]["source"] = "SYSTEM"; }, nullptr},
        {"source_other", [](Json &d) { d["version"]["source"] = "IMPORT"; }, "Invalid version.source."},
        {"kind_draft", [](Json &d) { d["version"]["kind"] = "DRAFT_STATE"; }, "Invalid version.kind."},
        {"title_empty", [](Json &d) { d["version"]["title"] = ""; }, "Invalid version.title."},
        {"patch_id_null", [](Json &d) { d["version"]["patchId"] = nullptr; }, nullptr},
        {"snapshot_schema_9", [](Json &d) { d["version"]["snapshotSchemaVersion"] = 9; }, "Invalid snapshotSchemaVersion."},
        {"parent_empty", [](Json &d) { d["version"]["parentVersionId"] = ""; }, "Invalid parentVersionId."},
        {"restored_from_set", [](Json &d) { d["version"]["restoredFromVersionId"] = "sv_0000"; }, nullptr},
        {"created_not_a_date", [](Json &d) { d["version"]["createdAt"] = "yesterday"; }, "Invalid version.createdAt."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Loaded anew for each row, because the changes erase and overwrite keys and would
        // otherwise pile up from row to row.
        Json data = fixture("patch_commit_answer.json");
        row.change(data);
        data = asReceived(data);
        const std::string result = outcome([&] {
            const SceneWorldPatchMutationDto dto = decodeSceneWorldCommittedPatchData(data, kPatch, 3);
            // The island isn't among the arguments of the call, so this also checks that the
            // decoder took it from the answer.
            EXPECT_EQ(dto, (SceneWorldPatchMutationDto{kPatch, kIsland, 3}));
        });
        // A null error stands for acceptance. The left side is a std::string, so the texts are
        // compared by content and not by pointer.
        EXPECT_EQ(result, row.error ? row.error : "accepted");
    }
}

} // namespace
