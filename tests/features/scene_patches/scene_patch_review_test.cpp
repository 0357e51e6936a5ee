// The review of patch operations, case by case from tests/fixtures/scene_patches/review_cases.json.

#include "features/island_scene/scene_patches/domain/scene_patch_models.h"
#include "features/island_scene/scene_patches/domain/scene_patch_review.h"
#include "support/json_text.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using vantrel::test::parseJsonText;

// Parses the fixture anew on each call and hands back just its "cases" array. at() throws when
// that key is absent, so a renamed key ends the test with an error instead of giving it nothing to
// compare.
Json reviewCases()
{
    // Binary mode hands the bytes to the parser as they are stored, with no line-end translation
    // on Windows.
    std::ifstream file(vantrel::test::sourcePathStd("tests/fixtures/scene_patches/review_cases.json"), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return parseJsonText(text.str()).at("cases");
}

// The enumerator's numeric value is the index, so the names must stand in the order of the enum:
// value 0 prints "scenery", value 21 "unsupported". An enumerator inserted in the middle shifts
// the names after it, and one added past the end needs its name here, or the lookup reads beyond
// the array.
const char *kindName(ScenePatchOperationKind kind)
{
    static const char *const names[] = {"scenery",      "weather",       "timeOfDay",     "palette",      "lighting",
                                        "fog",          "soundscape",    "ambientAdd",    "ambientRemove", "manualLayout",
                                        "manualAdd",    "manualUpdate",  "manualArchive", "voiceUpdate",  "voiceClose",
                                        "terrainRaise", "terrainLower",  "terrainFlatten", "surfacePaint", "placementMove",
                                        "transformUpgrade", "unsupported"};
    return names[static_cast<int>(kind)];
}

// "path=value" or "path=before→value".
QStringList fieldTexts(const ScenePatchOperationReview &review)
{
    QStringList out;
    // With path "x", before "0.2" and value "0.7" this gives "x=0.2→0.7"; without a before it
    // gives "x=0.7". The parentheses matter, since + binds tighter than the conditional operator.
    for (const ScenePatchFieldDiff &field : review.fields)
        out << field.path + u'=' + (field.before ? *field.before + QStringLiteral("→") : QString()) + field.value;
    return out;
}

// Keeps the order of the list, on which the test relies when it compares review i with expected
// entry i.
QList<JsonObjectValue> objects(const Json &list)
{
    QList<JsonObjectValue> out;
    for (const Json &item : list)
        out.append(JsonObjectValue(item));
    return out;
}

TEST(ScenePatchReview, ReviewsEveryCaseOfTheTable)
{
    const Json cases = reviewCases();
    ASSERT_FALSE(cases.empty());
    for (const Json &c : cases) {
        // The cases share one test body, so this trace is what tells a failure of one case from
        // the same failure in another.
        SCOPED_TRACE(c.at("name").get<std::string>());
        std::optional<JsonObjectValue> preview;
        if (c.contains("preview"))
            preview = JsonObjectValue(c.at("preview"));
        // A case without a "preview" key passes an empty optional, which reviews the operations on
        // their own.
        const ScenePatchReview review = ScenePatchReview::of(objects(c.at("operations")), preview);
        const Json &expected = c.at("reviews");
        // Has to be fatal: the loop below indexes the review by the length of the expected list,
        // and a shorter review would be read out of range. It also ends the test, so the cases
        // after this one do not run.
        ASSERT_EQ(review.operations.size(), static_cast<qsizetype>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const ScenePatchOperationReview &op = review.operations[static_cast<qsizetype>(i)];
            const Json &want = expected[i];
            EXPECT_EQ(kindName(op.kind), want.at("kind").get<std::string>());
            EXPECT_EQ(op.label.toStdString(), want.at("label").get<std::string>());
            QStringList fields;
            // A missing "fields" key means an empty list, so such an operation must show no
            // fields.
            for (const Json &f : want.value("fields", Json::array()))
                fields << QString::fromStdString(f.get<std::string>());
            EXPECT_EQ(fieldTexts(op), fields);
            // The fixture names the two known problems by a short word and the full message is
            // compared here. Other values, including the empty default for a missing key, expect
            // no problem. The message there is dereferenced only on failure, which is just when a
            // problem is present.
            const std::string problem = want.value("problem", "");
            if (problem == "unsupported")
                EXPECT_EQ(op.problem, QStringLiteral("此操作尚不能完整预览；请刷新或更新客户端，再重新校验草案。"));
            else if (problem == "unreadable")
                EXPECT_EQ(op.problem, QStringLiteral("变更字段无法完整、安全地读取；请刷新或重新生成草案后校验。"));
            else
                EXPECT_FALSE(op.problem) << op.problem->toStdString();
        }
        // A case gives either the exact reasons in their order or, where the wording is left open,
        // a "blockedCount". One of the two keys is required, as at() throws without it.
        if (c.contains("blocked")) {
            QStringList blocked;
            for (const Json &b : c.at("blocked"))
                blocked << QString::fromStdString(b.get<std::string>());
            EXPECT_EQ(review.blockedReasons, blocked);
        } else {
            EXPECT_EQ(review.blockedReasons.size(), c.at("blockedCount").get<int>());
        }
        // A key the case leaves out is still checked: the review must then hold no value, so a
        // count made up for a missing preview fails. The validity and the risk below follow the
        // same rule.
        EXPECT_EQ(review.previewOperationCount, c.contains("previewOperationCount")
                                                    ? std::optional<int>(c.at("previewOperationCount").get<int>())
                                                    : std::nullopt);
        EXPECT_EQ(review.previewValid, c.contains("previewValid")
                                           ? std::optional<bool>(c.at("previewValid").get<bool>())
                                           : std::nullopt);
        EXPECT_EQ(review.previewRisk, c.contains("previewRisk")
                                          ? std::optional<QString>(QString::fromStdString(c.at("previewRisk").get<std::string>()))
                                          : std::nullopt);
    }
}

TEST(ScenePatchReview, TheRainyHarbourDraftReadsInFullWithItsLabels)
{
    const ScenePatchDraft &draft = rainyHarbourScenePatchDraft();
    // As the service sends it back.
    QList<JsonObjectValue> operations;
    for (const JsonObjectValue &op : draft.operations)
        operations.append(JsonObjectValue(vantrel::test::asReceived(op.json())));
    const ScenePatchReview review = ScenePatchReview::of(operations, std::nullopt);
    EXPECT_TRUE(review.blockedReasons.isEmpty());
    QStringList lines;
    // Flattens the review into one list, the label of an operation followed by its fields.
    // Comparing the whole list checks the order of operations and fields along with the wording:
    // four labels and 1 + 1 + 1 + 4 field lines make the 11 entries below.
    for (const ScenePatchOperationReview &op : review.operations) {
        lines << op.label;
        for (const ScenePatchFieldDiff &f : op.fields)
            lines << scenePatchFieldLabel(f.path, op.kind) + QStringLiteral("：拟改为 ") + scenePatchValueLabel(f.value);
    }
    EXPECT_EQ(lines, (QStringList{"调整天气", "天气：拟改为 小雨", "调整时段", "时段：拟改为 夜晚", "调整雾气",
                                  "雾气强度：拟改为 0.25", "添加氛围物件", "外观资源：拟改为 ambient/harbor-lamp-glow",
                                  "位置横坐标：拟改为 0.2", "位置纵坐标：拟改为 0.7", "缩放：拟改为 1"}));
}

// The label depends on the path together with the kind: "intensity" is the fog's strength under
// fog but a plain strength under ambientAdd, and "value" takes its name from what the operation
// sets. A path without a label comes back unchanged.
TEST(ScenePatchReview, FieldLabelsByKind)
{
    using K = ScenePatchOperationKind;
    const struct {
        const char *path;
        K kind;
        const char *label;
    } cases[] = {
        {"intensity", K::fog, "雾气强度"},         {"intensity", K::ambientAdd, "强度"},
        {"value", K::weather, "天气"},             {"value", K::soundscape, "环境声音"},
        {"value", K::palette, "拟修改值"},         {"value.palette.sky", K::scenery, "天空色"},
        {"value.mode", K::lighting, "灯光模式"},   {"value.fog.intensity", K::scenery, "雾气强度"},
        {"value.size.width", K::manualAdd, "宽度"}, {"unknown.path", K::manualAdd, "unknown.path"},
        {"facing", K::placementMove, "朝向"},      {"transform", K::transformUpgrade, "坐标规范"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scenePatchFieldLabel(QString::fromUtf8(c.path), c.kind), QString::fromUtf8(c.label)) << c.path;
    // Values follow the same fallback as paths: a known word is translated, an unknown one is
    // shown as it came.
    EXPECT_EQ(scenePatchValueLabel(QStringLiteral("NORTH")), QStringLiteral("北"));
    EXPECT_EQ(scenePatchValueLabel(QStringLiteral("harbor")), QStringLiteral("harbor"));
}

} // namespace
