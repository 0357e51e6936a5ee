/*
 * Checks how an authoring candidate, a JSON object of projection, surface and environment, is
 * decoded, and which of three answers it gets: decoded, invalid with one fixed message, or
 * unsupported. After the round-trip test, the others take a good candidate from the fixtures,
 * change it through withEdit and compare the string that formatErrorOf returns. The expected
 * answers also fix an order of checks: non-finite numbers and the format's own counts come before
 * the preview limits, and the projection decoder comes last.
 */
#include "features/island_scene_model/domain/scene_world/scene_world_authoring_candidate.h"
#include "features/island_scene/scene_world/scene_world_fixture.h"

#include "shared/errors/format_error.h"
#include "shared/json/json_parse.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using Edit = std::function<void(Json &)>;

// The large candidate: 256 placements, 64 regions, 128 routes, 500 scenery items, a seed of 128
// UTF-16 units; every limit of the preview at once.
Json largeCandidate()
{
    // Parsed once and kept; the return by value hands each caller its own copy to edit.
    static const Json candidate = parseJson(fixtureText("authoring", "candidate_large"));
    return candidate;
}

// Takes the candidate by value, so the edit changes a private copy and the caller's document stays
// as it was.
Json withEdit(Json candidate, const Edit &edit)
{
    edit(candidate);
    return parseJson(dumpJson(candidate)); // as received: integers of the kinds text gives them
}

// Turns the outcome of a decode into one string that a table row can compare directly: the
// FormatError text, "unsupported" or "decoded". An exception of another type is not caught here
// and fails the test.
std::string formatErrorOf(const Json &candidate)
{
    try {
        (void)decodeSceneWorldAuthoringCandidate(candidate);
    } catch (const FormatError &error) {
        return error.what();
    } catch (const UnsupportedSceneWorldAuthoringCandidate &) {
        return "unsupported";
    }
    return "decoded";
}

// Pads an array with copies of its first entry up to size entries. The array must not be empty,
// since front() would have no element to give; one that is already long enough is left as it is.
void grow(Json &array, std::size_t size)
{
    // A copy, because push_back may move the elements and leave a reference to the first one
    // dangling.
    const Json first = array.front();
    while (array.size() < size) {
        array.push_back(first);
    }
}

TEST(SceneWorldAuthoringCandidate, DecodesAndGivesTheReceivedDocumentBack)
{
    for (const Json &received : {sceneWorldCandidate("projection_full"), largeCandidate()}) {
        const SceneWorldAuthoringCandidate candidate = decodeSceneWorldAuthoringCandidate(received);
        ASSERT_NE(candidate.projection, nullptr);
        EXPECT_EQ(candidate.projection->contentHash().toStdString(), received["projection"]["contentHash"].get<std::string>());
        ASSERT_TRUE(candidate.projection->visualSurface());
        // The very document, in its received key order, without the surface folded into it.
        EXPECT_EQ(dumpJson(candidate.toJson()), dumpJson(received));
    }
    // Keys in any order.
    Json reordered = Json::object();
    const Json full = sceneWorldCandidate("projection_full");
    // An ordered_json object keeps insertion order, so this gives surface, environment, projection
    // where sceneWorldCandidate inserts projection, environment, surface.
    for (const char *key : {"surface", "environment", "projection"}) {
        reordered[key] = full[key];
    }
    EXPECT_EQ(formatErrorOf(reordered), "decoded");
}

TEST(SceneWorldAuthoringCandidate, MalformedCandidatesAreInvalid)
{
    const struct {
        const char *name;
        Edit edit;
    } cases[] = {
        {"a fourth key", [](Json &c) { c["note"] = "x"; }},
        {"a missing key", [](Json &c) { c.erase("environment"); }},
        {"a foreign key in place of one", [](Json &c) { c["env"] = c["environment"]; c.erase("environment"); }},
        {"not an object", [](Json &c) { c = Json::array({c}); }},
        {"projection with its own surface", [](Json &c) { c["projection"]["visualSurface"] = c["surface"]; }},
        {"projection not an object", [](Json &c) { c["projection"] = nullptr; }},
        {"surface not an object", [](Json &c) { c["surface"] = Json::array(); }},
        {"environment not an object", [](Json &c) { c["environment"] = "DUSK"; }},
        {"surface schema 1", [](Json &c) { c["surface"]["schemaVersion"] = 1; }},
        {"surface schema as text", [](Json &c) { c["surface"]["schemaVersion"] = "2"; }},
        {"seed of 129 units", [](Json &c) { c["projection"]["seed"] = std::string(128, 's') + "\xF0\x9F\x8C\x8A"; }},
        {"seed of 65 astral characters", [](Json &c) {
             // 65 characters outside the basic plane take two UTF-16 units each: 130 units, over
             // the limit of 128, although the character count is well below it.
             std::string seed;
             for (int i = 0; i < 65; ++i) {
                 seed += "\xF0\x9F\x8C\x8A";
             }
             c["projection"]["seed"] = seed;
         }},
        {"empty seed", [](Json &c) { c["projection"]["seed"] = ""; }},
        {"seed with a tab", [](Json &c) { c["projection"]["seed"] = "island\t42"; }},
        {"seed with a newline", [](Json &c) { c["projection"]["seed"] = "island\n42"; }},
        {"seed with DEL", [](Json &c) { c["projection"]["seed"] = "island\x7F"; }},
        {"seed not text", [](Json &c) { c["projection"]["seed"] = 42; }},
        {"no placements", [](Json &c) { c["projection"]["placements"] = Json::array(); }},
        {"no regions", [](Json &c) { c["projection"]["regions"] = Json::array(); }},
        {"placements not a list", [](Json &c) { c["projection"]["placements"] = Json::object(); }},
        {"501 placements", [](Json &c) { grow(c["projection"]["placements"], 501); }},
        {"129 regions", [](Json &c) { grow(c["projection"]["regions"], 129); }},
        {"513 routes", [](Json &c) { grow(c["projection"]["routes"], 513); }},
        {"501 scenery items", [](Json &c) { grow(c["projection"]["systemScenery"], 501); }},
        {"environment with an extra key", [](Json &c) { c["environment"]["fog"] = "LIGHT"; }},
        {"environment missing a key", [](Json &c) { c["environment"].erase("shadow"); }},
        {"environment with another value", [](Json &c) { c["environment"]["weather"] = "CLEAR"; }},
        {"environment with a nested difference", [](Json &c) { c["environment"]["appearance"]["sea"] = "#000000"; }},
        {"environment with 1 as text", [](Json &c) { c["environment"]["appearance"]["schemaVersion"] = "1"; }},
    };
    // Each row starts from a fresh projection_full candidate, so edits do not add up. The message
    // is the same whichever rule is broken; the row name in the trace is what tells failures
    // apart.
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(formatErrorOf(withEdit(sceneWorldCandidate("projection_full"), item.edit)),
                  invalidAuthoringCandidateMessage);
    }
}

TEST(SceneWorldAuthoringCandidate, EnvironmentsCompareByValueInAnyKeyOrder)
{
    const Json candidate = withEdit(sceneWorldCandidate("projection_full"), [](Json &c) {
        Json reversed = Json::object();
        const Json original = c["environment"];
        // Filling an ordered_json from the last key to the first reverses the key order, so a
        // comparison by text or position would fail.
        for (auto item = original.rbegin(); item != original.rend(); ++item) {
            reversed[item.key()] = item.value();
        }
        reversed["appearance"]["schemaVersion"] = 1.0; // the projection has 1
        c["environment"] = reversed;
    });
    // Guards the premise: 1.0 was written as text and read back by withEdit, and must still be a
    // floating-point number, or the decode below would just compare 1 with 1.
    ASSERT_TRUE(candidate["environment"]["appearance"]["schemaVersion"].is_number_float());
    EXPECT_EQ(formatErrorOf(candidate), "decoded");
}

TEST(SceneWorldAuthoringCandidate, PreviewLimitsMakeACandidateUnsupportedBeforeItIsDecoded)
{
    const struct {
        const char *name;
        Edit edit;
    } cases[] = {
        // Copies of the first entry: duplicates the projection decoder would refuse, never reached.
        {"500 placements, 64 regions, 128 routes", [](Json &c) { grow(c["projection"]["placements"], 500); }},
        {"257 placements", [](Json &c) { grow(c["projection"]["placements"], 257); }},
        {"65 regions", [](Json &c) { grow(c["projection"]["regions"], 65); }},
        {"129 routes", [](Json &c) { grow(c["projection"]["routes"], 129); }},
    };
    // The starting candidate sits on the limits, so one entry more is enough: 257 placements, 65
    // regions or 129 routes. 500 placements is still within the format, where 501 is invalid.
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(formatErrorOf(withEdit(largeCandidate(), item.edit)), "unsupported");
    }
}

TEST(SceneWorldAuthoringCandidate, NonFiniteNumbersAreInvalidBeforeAnySizeRule)
{
    // Parsed text holds no NaN; a document assembled in memory can.
    for (const double number : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // 300 placements alone would give "unsupported"; expecting the invalid message shows that
        // the number check runs before the size rule.
        Json candidate = withEdit(largeCandidate(), [](Json &c) { grow(c["projection"]["placements"], 300); });
        // Set after withEdit, because dumping JSON writes a non-finite number as null and the
        // value would be lost in the round trip.
        candidate["surface"]["framing"]["viewHeight"] = number;
        EXPECT_EQ(formatErrorOf(candidate), invalidAuthoringCandidateMessage);
    }
}

TEST(SceneWorldAuthoringCandidate, ProjectionDecoderFailuresPassThrough)
{
    // A changed placement no longer matches the projection's content hash: the decoder's own error.
    const Json candidate = withEdit(sceneWorldCandidate("projection_full"),
                                    [](Json &c) { c["projection"]["placements"][0]["locked"] = !c["projection"]["placements"][0]["locked"].get<bool>(); });
    // The exact text belongs to the projection decoder, so the test pins down what it is not:
    // neither the candidate's own message nor one of the two fixed strings.
    const std::string message = formatErrorOf(candidate);
    EXPECT_NE(message, invalidAuthoringCandidateMessage);
    EXPECT_NE(message, "decoded");
    EXPECT_NE(message, "unsupported");
}

} // namespace
