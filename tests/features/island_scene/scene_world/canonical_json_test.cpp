/*
 * Fixes the exact text that canonical JSON takes and the content hash made from it. The table
 * parses JSON texts and compares the output character by character, while values that no JSON text
 * can produce are built directly. The hash tests build on that text: sorted keys make the order of
 * members irrelevant, but the order of an array and the difference between 1 and 1.0 still count.
 * Fixtures with recorded hashes tie the whole to known results.
 */
#include "features/island_scene_model/domain/scene_world/canonical_json.h"
#include "features/island_scene/scene_world/scene_world_fixture.h"

#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct TextCase {
    const char *input; // JSON text
    const char *canonical;
};

class CanonicalJsonText : public testing::TestWithParam<TextCase> {};

TEST_P(CanonicalJsonText, WritesTheCanonicalForm)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(canonical_json::text(Json::parse(c.input)), c.canonical) << c.input;
}

// A real stays recognisable as one: 6.4e1 is written 64.0, while the integer 64 stays 64. The
// exponent form needs no ".0", as in 1e+21. The two longest integers are the limits of unsigned
// and signed 64-bit values, which would lose digits if they went through a double.
INSTANTIATE_TEST_SUITE_P(
    Table, CanonicalJsonText,
    testing::Values(
        // Keys sorted by UTF-16 code units at every level: U+1F600 (surrogates D83D DE00) sorts
        // below U+FF21 although its code point is higher.
        TextCase{R"({"b":1,"a":{"d":[3,1],"c":null}})", R"({"a":{"c":null,"d":[3,1]},"b":1})"},
        TextCase{"{\"\uff21\":1,\"\U0001F600\":2,\"a\":3,\"B\":4}", "{\"B\":4,\"a\":3,\"\U0001F600\":2,\"\uff21\":1}"},
        TextCase{R"({"aa":1,"a":2,"":3})", R"({"":3,"a":2,"aa":1})"},
        // Integers and reals kept apart.
        TextCase{"2", "2"},
        TextCase{"2.0", "2.0"},
        TextCase{"-0.0", "-0.0"},
        TextCase{"0.0", "0.0"},
        TextCase{"0", "0"},
        TextCase{"-5", "-5"},
        TextCase{"18446744073709551615", "18446744073709551615"},
        TextCase{"-9223372036854775808", "-9223372036854775808"},
        TextCase{"[64,64.0,6.4e1]", "[64,64.0,64.0]"},
        // Shortest round-trip reals; exponent form below 1e-6 and from 1e21.
        TextCase{"0.5", "0.5"},
        TextCase{"0.1", "0.1"},
        TextCase{"-12.25", "-12.25"},
        TextCase{"1e-7", "1e-7"},
        TextCase{"1.5e-7", "1.5e-7"},
        TextCase{"0.000001", "0.000001"},
        TextCase{"1e-6", "0.000001"},
        TextCase{"0.0000012345", "0.0000012345"},
        TextCase{"1e21", "1e+21"},
        TextCase{"-1.25e22", "-1.25e+22"},
        TextCase{"100000000000000000000.0", "100000000000000000000.0"},
        TextCase{"999999999999999900000.0", "999999999999999900000.0"},
        TextCase{"123456.789e3", "123456789.0"},
        TextCase{"1.7976931348623157e308", "1.7976931348623157e+308"},
        TextCase{"5e-324", "5e-324"},
        TextCase{"0.30000000000000004", "0.30000000000000004"},
        // Escapes: quote, backslash, the five short forms, other controls as \u00xx; solidus,
        // DEL, U+2028 and non-ASCII written as themselves.
        TextCase{R"("a\"b\\c/d")", R"("a\"b\\c/d")"},
        TextCase{R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
        TextCase{R"("\u0000\u0001\u001f\u000b")", R"("\u0000\u0001\u001f\u000b")"},
        TextCase{R"("\u007f\u2028")", "\"\x7f\u2028\""},
        TextCase{R"("caf\u00e9")", "\"caf\xc3\xa9\""},
        TextCase{R"("\ud83c\udf0a\u6c40")", "\"\U0001F30A\u6c40\""},
        TextCase{R"([true,false,null,[],{}])", R"([true,false,null,[],{}])"}));

TEST(CanonicalJson, LoneSurrogateIsEscapedAndMalformedTextRefused)
{
    // Built from bytes because a JSON parser refuses them: ED A0 80 is the three-byte pattern for
    // D800, which is not valid UTF-8.
    Json lone = std::string("a\xed\xa0\x80z"); // U+D800 on its own, as a UTF-16 text may hold it
    EXPECT_EQ(canonical_json::text(lone), R"("a\ud800z")");

    // FF never occurs in UTF-8, C3 and E2 82 are cut short, C0 AF is an overlong slash, and F5 80
    // 80 80 lies beyond U+10FFFF.
    for (const char *bad : {"\xff", "\xc3", "\xe2\x82", "\xc0\xaf", "\xf5\x80\x80\x80"}) {
        EXPECT_THROW((void)canonical_json::text(Json(std::string(bad))), FormatError);
    }
    // NaN, infinity and binary data have no JSON form. Writing null in their place would give
    // different values the same text, and so the same hash.
    EXPECT_THROW((void)canonical_json::text(Json(std::numeric_limits<double>::quiet_NaN())), FormatError);
    EXPECT_THROW((void)canonical_json::text(Json(std::numeric_limits<double>::infinity())), FormatError);
    EXPECT_THROW((void)canonical_json::text(Json::binary({1, 2})), FormatError);
    // Hostile nesting is refused, not a stack overflow.
    const Json deep = Json::parse(std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_THROW((void)canonical_json::text(deep), FormatError);
    // Nesting of 100 levels must still pass, so the limit lies somewhere between this and the
    // 100000 above.
    EXPECT_EQ(canonical_json::text(Json::parse(std::string(100, '[') + std::string(100, ']'))),
              std::string(100, '[') + std::string(100, ']'));
}

TEST(CanonicalJson, ReceivedOrderKeepsKeysAsTheyAre)
{
    // Relies on Json keeping members in the order they were read; a sorting container would put a
    // before z. The numbers follow the canonical form here too.
    const Json value = Json::parse(R"({"z":1,"a":{"y":2.0,"b":-0.0}})");
    EXPECT_EQ(canonical_json::text(value, canonical_json::KeyOrder::received), R"({"z":1,"a":{"y":2.0,"b":-0.0}})");
}

TEST(CanonicalJson, ProjectionHashBlanksOnlyTheTopLevelHashAndSkipsTheSurface)
{
    const Json value = Json::parse(R"({"contentHash":"abc","visualSurface":{"x":1},"a":{"contentHash":"keep"}})");
    // The hash cannot cover itself, so its value is blanked while the key remains. The contentHash
    // inside a is ordinary content and is kept, and visualSurface disappears with its key.
    EXPECT_EQ(canonical_json::projectionHash(value),
              sha256::hex(R"({"a":{"contentHash":"keep"},"contentHash":""})"));
}

// Reorders every object's keys (reversed), recursively.
Json reversedKeys(const Json &value)
{
    // Elements keep their places, since the order of an array is content; only objects inside them
    // are reversed.
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &element : value) {
            out.push_back(reversedKeys(element));
        }
        return out;
    }
    if (!value.is_object()) {
        return value;
    }
    Json out = Json::object();
    const auto &members = value.get_ref<const Json::object_t &>();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        // A new key is added at the end, so walking backwards stores the last member first.
        out[it->first] = reversedKeys(it->second);
    }
    return out;
}

TEST(CanonicalJson, ProjectionHashFollowsContentNotKeyOrder)
{
    const Json fixture = sceneWorldFixture("projection_full");
    const std::string expected = sceneWorldExpected()["projection_full"]["contentHash"];
    EXPECT_EQ(canonical_json::projectionHash(fixture), expected);
    EXPECT_EQ(canonical_json::projectionHash(reversedKeys(fixture)), expected);

    Json otherHash = fixture;
    // Neither the stored hash nor the surface enters the hash, so a wrong value in one and the
    // absence of the other change nothing.
    otherHash["contentHash"] = "not even hex";
    otherHash.erase("visualSurface");
    EXPECT_EQ(canonical_json::projectionHash(otherHash), expected);

    Json reorderedArray = fixture;
    auto &regions = reorderedArray["regions"];
    // The same regions in another order are different content, unlike the same keys in another
    // order.
    std::swap(regions[0], regions[1]);
    EXPECT_NE(canonical_json::projectionHash(reorderedArray), expected);

    // Chunk 0 writes whole elevations as integers; 1.0 in place of 1 is another text.
    Json realElevation = fixture;
    // Points into the copy, so the change made through it reaches the value hashed below. The
    // search is needed because only an integer elevation can show the difference.
    Json *run = nullptr;
    for (Json &candidate : realElevation["chunks"][0]["data"]["elevationRuns"]) {
        if (candidate["value"].is_number_integer()) {
            run = &candidate;
            break;
        }
    }
    // Stops the test if no run has an integer value, before the pointer is used.
    ASSERT_NE(run, nullptr);
    (*run)["value"] = (*run)["value"].get<double>();
    EXPECT_NE(canonical_json::projectionHash(realElevation), expected);
}

TEST(CanonicalJson, EveryFixtureHashesToItsRecordedContentHash)
{
    for (const char *name : {"projection_full", "projection_schema1", "projection_plain", "projection_large"}) {
        const Json fixture = sceneWorldFixture(name);
        EXPECT_EQ(canonical_json::projectionHash(fixture), sceneWorldExpected()[name]["contentHash"].get<std::string>()) << name;
        // The hash inside the fixture must match the record as well, so the two sources cannot
        // drift apart unnoticed.
        EXPECT_EQ(fixture["contentHash"], sceneWorldExpected()[name]["contentHash"]) << name;
    }
}

} // namespace
