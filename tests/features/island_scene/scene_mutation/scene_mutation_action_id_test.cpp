/*
 * Checks the two identifiers made for a scene write: an action id derived from a prefix and a JSON
 * description, and a random idempotency key. Equal descriptions must give equal action ids however
 * their keys are ordered, so the tests pin down the canonical text, its key order and the digest
 * over it. The idempotency key must instead be new on each call.
 */
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"
#include "shared/crypto/sha256.h"
#include "shared/json/json.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <fstream>
#include <sstream>

namespace {

TEST(SceneMutationActionId, MatchesTheIdsOfAnIndependentImplementation)
{
    const std::string path = vantrel::test::sourcePathStd("tests/fixtures/scene_mutation/action_ids.json");
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::stringstream text;
    text << file.rdbuf();
    const Json rows = Json::parse(text.str());
    // Guards against a fixture with few or no rows, with which the loop would check next to
    // nothing and still pass.
    ASSERT_GE(rows.size(), 8u);
    for (const Json &row : rows) {
        SCOPED_TRACE(row["name"].get<std::string>());
        const QString prefix = QString::fromStdString(row["prefix"].get<std::string>());
        EXPECT_EQ(sceneMutationActionId(prefix, row["description"]).toStdString(), row["id"].get<std::string>());
    }
}

TEST(SceneMutationActionId, KeyOrderAtAnyDepthDoesNotChangeTheKeyButListOrderDoes)
{
    // a and b differ only in key order, at the top and in the nested object; c also turns the list
    // into [2, 1].
    const Json a = Json::parse(R"({"b": 1, "a": {"y": [1, 2], "x": "t"}})");
    const Json b = Json::parse(R"({"a": {"x": "t", "y": [1, 2]}, "b": 1})");
    const Json c = Json::parse(R"({"a": {"x": "t", "y": [2, 1]}, "b": 1})");
    EXPECT_EQ(sceneMutationActionId("visual:create-building:i1", a), sceneMutationActionId("visual:create-building:i1", b));
    EXPECT_NE(sceneMutationActionId("visual:create-building:i1", a), sceneMutationActionId("visual:create-building:i1", c));
}

TEST(SceneMutationActionId, IsThePrefixAndTheDigestOfTheCompactSortedText)
{
    const Json description = Json::parse(R"({"z": true, "a": null, "m": [{"k": 2, "j": 1}]})");
    // Keys are sorted at each level, also in the object inside the list; there are no spaces, and
    // the null is kept.
    const std::string canonical = R"({"a":null,"m":[{"j":1,"k":2}],"z":true})";
    EXPECT_EQ(sceneMutationActionId("p", description).toStdString(), "p:" + sha256::hex(canonical));
}

TEST(SceneMutationActionId, KeysSortByUtf16CodeUnits)
{
    // U+FF5E sorts before U+1F600 by code points (and UTF-8 bytes), after it by UTF-16 code
    // units (0xFF5E > 0xD83D).
    const Json description = Json::parse(R"({"～": 2, "😀": 1})");
    // By UTF-8 bytes the order would be reversed, as EF BD 9E comes before F0 9F 98 80, and the
    // digest would change with it.
    EXPECT_EQ(canonicalSceneMutationValue(description).dump(), R"({"😀":1,"～":2})");
}

TEST(SceneMutationIdempotencyKey, IsAFreshLowerCaseUuidVersion4)
{
    // The fixed 4 is the version digit; 8, 9, a or b in the next group are the variant, whose top
    // two bits are 10.
    const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 64; ++i) {
        const QString key = generateSceneMutationIdempotencyKey();
        EXPECT_TRUE(pattern.match(key).hasMatch()) << key.toStdString();
        seen.insert(key);
    }
    // A set drops duplicates, so one repeated key would leave fewer than 64.
    EXPECT_EQ(seen.size(), 64);
}

} // namespace
