// The world-edit export decoder against the table of export documents in
// tests/fixtures/world_edit/export_cases.json, and the canonical form of the operations against
// the file that tests/fixtures/tools/make_world_edit_canonical.js writes.

#include "features/island_scene/world_edit/world_edit_fixture.h"

#include "features/island_scene_model/world_edit/scene_world_edit_export.h"
#include "features/island_scene_model/world_edit/scene_world_edit_operation.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_parse.h"

#include <gtest/gtest.h>

namespace {

using world_edit_test::exportFence;
using world_edit_test::fixture;

TEST(SceneWorldEditExportTest, AcceptsAndRefusesTheTableOfDocuments)
{
    const Json table = fixture("export_cases.json");
    const SceneWorldEditExportFence fence = world_edit_test::fenceFromJson(table.at("fence"));
    ASSERT_GE(table.at("cases").size(), 40u);
    for (const Json &c : table.at("cases")) {
        const std::string name = c.at("name").get<std::string>();
        const Json &expect = c.at("expect");
        SCOPED_TRACE(name);
        if (expect.contains("error")) {
            try {
                (void)decodeSceneWorldEditExport(c.at("export"), fence);
                ADD_FAILURE() << "accepted";
            } catch (const FormatError &error) {
                EXPECT_EQ(std::string(error.what()), expect.at("error").get<std::string>());
            }
            continue;
        }
        const SceneWorldEditExport exported = decodeSceneWorldEditExport(c.at("export"), fence);
        EXPECT_EQ(exported.operations().size(), expect.at("operations").get<qsizetype>());
        EXPECT_EQ(exported.canCommit(), expect.at("canCommit").get<bool>());
        // What was read is what is written back, each operation in its canonical key order.
        const Json written = exported.toOperationsJson();
        ASSERT_EQ(written.size(), c.at("export").at("operations").size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            const Json &sent = c.at("export").at("operations")[i];
            EXPECT_EQ(written[i].size(), sent.size());
            for (const auto &[key, value] : sent.items())
                EXPECT_EQ(written[i].at(key), value) << key;
        }
    }
}

TEST(SceneWorldEditExportTest, FenceFieldsNotNamedByTheExportAreNotCompared)
{
    SceneWorldEditExportFence fence = exportFence();
    fence.actorId = QStringLiteral("another-host");
    fence.sceneVersion = 99;
    fence.surfaceContentHash = QString(64, QLatin1Char('c'));
    const Json exported = fixture("export_scrambled.json");
    EXPECT_TRUE(decodeSceneWorldEditExport(exported, fence).canCommit());
}

// The canonical form does not depend on the order in which the renderer wrote the keys: it is the
// one the independent script pins, byte for byte.
TEST(SceneWorldEditExportTest, OperationsJsonIsTheCanonicalFormThatTheScriptPins)
{
    const SceneWorldEditExport exported = decodeSceneWorldEditExport(fixture("export_scrambled.json"), exportFence());
    std::string pinned = world_edit_test::fixtureText("export_canonical.json");
    ASSERT_FALSE(pinned.empty());
    pinned.pop_back(); // the file's final newline
    EXPECT_EQ(dumpJson(exported.toOperationsJson()), pinned);
}

// The list decoder alone, as the patch answers use it: an empty list is refused.
TEST(SceneWorldEditExportTest, OperationListOfAnAnswerMustNotBeEmpty)
{
    try {
        (void)decodeSceneWorldEditOperations(vantrel::test::parseJsonText("[]"));
        ADD_FAILURE() << "accepted";
    } catch (const FormatError &error) {
        EXPECT_STREQ(error.what(), "Invalid operation count.");
    }
    const auto decoded = decodeSceneWorldEditOperations(vantrel::test::parseJsonText(
        R"([{"op": "terrain.lower", "chunkX": 3, "chunkZ": 3, "cellX": 15, "cellZ": 15, "radius": 3, "steps": 6}])"));
    ASSERT_EQ(decoded.size(), 1);
    const auto *lower = dynamic_cast<const SceneWorldTerrainEditOperation *>(decoded.front().get());
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(lower->op(), QStringLiteral("terrain.lower"));
    EXPECT_EQ(lower->steps(), 6);
    EXPECT_EQ(lower->cell().cellZ, 15);
}

} // namespace
