/*
 * Checks the path-aware JSON readers by running small lambdas against literal documents and
 * comparing either the value or the error as text. Most tests hand a table to runAll, which passes
 * each row to run: parse, wrap in a JsonObjectReader, read, and turn a FormatError into "throws: "
 * plus its message. The rules object passed along decides how reals become integers and which
 * handler raises failures. The last two tests leave the tables: one installs a handler with its
 * own exception type, the other uses the free functions that report a mismatch by return value.
 */
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"
#include "shared/json/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using Read = std::function<std::string(const JsonObjectReader &)>;

// Both overloads write an empty optional as "none", so a row can tell it from an empty string,
// which shows as "".
std::string show(std::optional<std::int64_t> value)
{
    return value ? std::to_string(*value) : "none";
}

std::string show(std::optional<std::string_view> value)
{
    return value ? std::string(*value) : "none";
}

// One read on the object parsed from `json` under the root path "root": its result as text, or
// "throws: " and the FormatError message.
struct ReadCase {
    const char *name;
    const char *json;
    Read read;
    std::string expected;
};

// Parsing stands outside the try on purpose of meaning: a typing error in a row's JSON escapes and
// fails the test instead of passing for a reader error. The parsed value dies when this returns,
// so a read has to hand back an owning string, not a view into the document.
std::string run(const ReadCase &row, const JsonReadRules &rules = defaultJsonReadRules)
{
    const Json value = parseJson(row.json);
    try {
        const JsonObjectReader root(value, "root", rules);
        return row.read(root);
    } catch (const FormatError &error) {
        return std::string("throws: ") + error.what();
    }
}

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row name tells
// which one failed.
void runAll(std::initializer_list<ReadCase> cases, const JsonReadRules &rules = defaultJsonReadRules)
{
    for (const ReadCase &row : cases)
        EXPECT_EQ(run(row, rules), row.expected) << row.name;
}

// Bounds are inclusive, as the rows with a value exactly at the minimum show.
std::string integerIn(const JsonObjectReader &r, std::int64_t minimum, std::int64_t maximum)
{
    return std::to_string(r.field("n").integer(minimum, maximum));
}

TEST(JsonReaderTest, IntegersAreRangeCheckedWhateverKindTheParserChose)
{
    const auto atLeastOne = [](const JsonObjectReader &r) { return integerIn(r, 1, INT64_MAX); };
    const auto small = [](const JsonObjectReader &r) { return integerIn(r, -5, 5); };
    // Without bounds the whole signed 64-bit range is accepted, which puts the edge between ...807
    // and ...808 in the rows below.
    const auto any = [](const JsonObjectReader &r) { return std::to_string(r.field("n").integer()); };
    // Kind is judged before range: 2.0 is refused as a real under the default rules although its
    // value would fit. Null is reported as missing, the same as an absent key.
    runAll({
        // Parsed non-negative numbers are unsigned: the minimum applies to them too.
        {"zero below minimum", R"({"n": 0})", atLeastOne, "throws: root.n: out of range"},
        {"one at minimum", R"({"n": 1})", atLeastOne, "1"},
        {"negative below minimum", R"({"n": -6})", small, "throws: root.n: out of range"},
        {"unsigned above maximum", R"({"n": 6})", small, "throws: root.n: out of range"},
        {"negative in range", R"({"n": -5})", small, "-5"},
        {"int64 maximum", R"({"n": 9223372036854775807})", any, "9223372036854775807"},
        {"beyond int64", R"({"n": 9223372036854775808})", any, "throws: root.n: out of range"},
        {"int64 minimum", R"({"n": -9223372036854775808})", any, "-9223372036854775808"},
        {"real refused", R"({"n": 2.0})", any, "throws: root.n: expected an integer"},
        {"text refused", R"({"n": "2"})", any, "throws: root.n: expected an integer"},
        {"absent", R"({})", any, "throws: root.n: missing"},
        {"null", R"({"n": null})", any, "throws: root.n: missing"},
    });
}

TEST(JsonReaderTest, IntegerFormsTakeRealsAsTheirRulesSay)
{
    const auto read = [](const JsonObjectReader &r) { return integerIn(r, -10, 10); };
    struct FormCase {
        JsonIntegerForm form;
        const char *json;
        std::string expected;
    };
    // The real is converted first and the range checked on the result: 10.4 rounds to 10 and
    // passes a maximum of 10. Truncation goes towards zero, so -2.7 gives -2, while rounding takes
    // halves away from zero, so -2.5 gives -3. Reals beyond 64 bits, such as 1e300, must be
    // refused before the cast, because C++ leaves that conversion undefined. A boolean is the
    // wrong kind under rounding too.
    const FormCase cases[] = {
        {JsonIntegerForm::wholeReal, R"({"n": 2.0})", "2"},
        {JsonIntegerForm::wholeReal, R"({"n": 2.5})", "throws: root.n: expected an integer"},
        {JsonIntegerForm::wholeReal, R"({"n": 20.0})", "throws: root.n: out of range"},
        {JsonIntegerForm::truncatedReal, R"({"n": 2.7})", "2"},
        {JsonIntegerForm::truncatedReal, R"({"n": -2.7})", "-2"},
        {JsonIntegerForm::truncatedReal, R"({"n": 1e300})", "throws: root.n: out of range"},
        {JsonIntegerForm::roundedReal, R"({"n": 2.5})", "3"},
        {JsonIntegerForm::roundedReal, R"({"n": -2.5})", "-3"},
        {JsonIntegerForm::roundedReal, R"({"n": 10.4})", "10"},
        {JsonIntegerForm::roundedReal, R"({"n": -1e19})", "throws: root.n: out of range"},
        {JsonIntegerForm::roundedReal, R"({"n": true})", "throws: root.n: expected an integer"},
    };
    for (const FormCase &row : cases) {
        // A null handler keeps the built-in FormatError messages, which run depends on to catch
        // the failure.
        const JsonReadRules rules{nullptr, row.form};
        EXPECT_EQ(run({"", row.json, read, ""}, rules), row.expected) << row.json;
    }
}

TEST(JsonReaderTest, PathsNameTheFieldThroughObjectsAndArrays)
{
    const char *json = R"({"objects": [{}, {}, {}, {"anchors": {"entrance": 4, "exit": "x"}}]})";
    // Returns the first entrance found. Elements without anchors are passed over by
    // optionalObject, but once anchors exist the entrance is required to be a string, so the
    // number 4 in element 3 throws.
    const auto entrance = [](const JsonObjectReader &r) {
        const JsonArrayReader objects = r.field("objects").array();
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const JsonObjectReader object = objects.at(i).object();
            if (const auto anchors = object.field("anchors").optionalObject())
                return std::string(anchors->field("entrance").string());
        }
        return std::string("none");
    };
    const Json value = parseJson(json);
    // This call bypasses run because run names its root; here the expected path has no leading
    // name or dot.
    try {
        (void)entrance(JsonObjectReader(value)); // an unnamed root: paths start at the key
        FAIL() << "read a number as a string";
    } catch (const FormatError &error) {
        EXPECT_STREQ(error.what(), "objects[3].anchors.entrance: expected a string");
    }
    // The limit given to array(2) is a maximum element count, so three elements fail at the
    // array's own path, not at an element. An element that is null counts as missing, while a 7 in
    // place of an object is a wrong kind and is named by its index.
    runAll({
        {"named root", json, entrance, "throws: root.objects[3].anchors.entrance: expected a string"},
        {"element of the wrong kind", R"({"objects": [{}, 7]})", entrance,
         "throws: root.objects[1]: expected an object"},
        {"null element", R"({"objects": [null]})", entrance, "throws: root.objects[0]: missing"},
        {"array too long", R"({"objects": [1, 2, 3]})",
         [](const JsonObjectReader &r) { return std::to_string(r.field("objects").array(2).size()); },
         "throws: root.objects: out of range"},
        {"not an object", R"({"objects": {}})", entrance, "throws: root.objects: expected an array"},
    });
}

TEST(JsonReaderTest, OptionalReadersGiveNoneForAbsentAndNullButRefuseOtherKinds)
{
    const auto name = [](const JsonObjectReader &r) { return show(r.field("name").optionalString()); };
    const auto count = [](const JsonObjectReader &r) { return show(r.field("count").optionalInteger(0, 9)); };
    // Only absence and null give none. A present value of the wrong kind or outside its bounds
    // still throws, so optional fields don't hide bad input. There is no conversion between kinds
    // either: 1 is not accepted as a boolean.
    runAll({
        {"absent string", R"({})", name, "none"},
        {"null string", R"({"name": null})", name, "none"},
        {"empty string is a string", R"({"name": ""})", name, ""},
        {"number for string", R"({"name": 1})", name, "throws: root.name: expected a string"},
        {"null integer", R"({"count": null})", count, "none"},
        {"integer out of range", R"({"count": 10})", count, "throws: root.count: out of range"},
        {"bool for object", R"({"o": true})",
         [](const JsonObjectReader &r) { return r.field("o").optionalObject() ? "object" : "none"; },
         "throws: root.o: expected an object"},
        {"bool read", R"({"b": false})",
         [](const JsonObjectReader &r) { return r.field("b").boolean() ? "true" : "false"; }, "false"},
        {"number for bool", R"({"b": 1})",
         [](const JsonObjectReader &r) { return r.field("b").boolean() ? "true" : "false"; },
         "throws: root.b: expected a boolean"},
    });
}

TEST(JsonReaderTest, NumbersAreFiniteAndWithinTheirRange)
{
    // std::to_string prints six decimals, hence "1.000000" for the integer 1. The value 1e308 is
    // still finite as a double, so it fails on range and not on kind.
    const auto unit = [](const JsonObjectReader &r) { return std::to_string(r.field("x").number(0, 1)); };
    runAll({
        {"integer as number", R"({"x": 1})", unit, "1.000000"},
        {"real", R"({"x": 0.25})", unit, "0.250000"},
        {"above", R"({"x": 1.5})", unit, "throws: root.x: out of range"},
        {"huge", R"({"x": 1e308})", unit, "throws: root.x: out of range"},
        {"text", R"({"x": "0.5"})", unit, "throws: root.x: expected a finite number"},
    });
}

TEST(JsonReaderTest, TextRulesCountUtf16UnitsAndRefuseSpacesAndControls)
{
    // strict(4) takes one to four UTF-16 units, allows inner spaces and refuses controls and
    // spaces at either end.
    const auto strict = [](const JsonObjectReader &r) {
        return std::string(r.field("s").string(JsonTextRule::strict(4)));
    };
    // nonBlank keeps surrounding spaces as they are and asks only for something other than spaces.
    const auto nonBlank = [](const JsonObjectReader &r) {
        return r.field("s").text(JsonTextRule::nonBlank()).toStdString();
    };
    const std::string tooLong = "throws: root.s: out of range";
    // Length is counted in UTF-16 units, not bytes or code points: two letters and one astral
    // character make 2 + 2 = 4 and pass, although the UTF-8 text is six bytes; three letters make
    // 5 and fail. The ideographic space and the byte order mark count as spaces at the ends. The
    // "run" rows put the offending or wide character before, inside or after plain ASCII, so a
    // check that takes such stretches together still has to look at each position.
    runAll({
        {"strict plain", R"({"s": "abcd"})", strict, "abcd"},
        {"strict five units", R"({"s": "abcde"})", strict, tooLong},
        {"astral counts two", R"({"s": "ab\ud83d\ude00"})", strict, "ab\xF0\x9F\x98\x80"},
        {"astral beyond four", R"({"s": "abc\ud83d\ude00"})", strict, tooLong},
        {"strict empty", R"({"s": ""})", strict, tooLong},
        {"leading space", R"({"s": " ab"})", strict, tooLong},
        {"trailing ideographic space", R"({"s": "ab\u3000"})", strict, tooLong},
        {"trailing byte order mark", R"({"s": "ab\ufeff"})", strict, tooLong},
        {"inner space", R"({"s": "a b"})", strict, "a b"},
        {"control", R"({"s": "a\u0001"})", strict, tooLong},
        {"trailing space after a run", R"({"s": "abc "})", strict, tooLong},
        {"control inside a run", R"({"s": "ab\u001fc"})", strict, tooLong},
        {"run then wide then run", R"({"s": "a岛b"})", strict, "a\xE5\xB2\x9B" "b"},
        {"space first then a run", R"({"s": " abc"})", nonBlank, " abc"},
        {"blank", R"({"s": " \t\u3000 "})", nonBlank, tooLong},
        {"non-blank", R"({"s": " 岛 "})", nonBlank, " 岛 "},
    });
}

TEST(JsonReaderTest, UnknownKeysAndFixedMessages)
{
    // Of two unknown keys the first in document order is reported, so colour wins over size. An
    // allowed key that is absent is no error here. The lambdas that end in a failing call spell
    // out their return type, since they have no return statement to deduce it from.
    runAll({
        {"unknown key named in order", R"({"id": 1, "colour": 2, "size": 3})",
         [](const JsonObjectReader &r) {
             r.rejectUnknownKeys({"id", "name"});
             return std::string("ok");
         },
         "throws: root.colour: unknown key"},
        {"known keys", R"({"id": 1})",
         [](const JsonObjectReader &r) {
             r.rejectUnknownKeys({"id", "name"});
             return std::string("ok");
         },
         "ok"},
        {"fixed message", R"({})", [](const JsonObjectReader &r) -> std::string { r.fail("Island is closed."); },
         "throws: Island is closed."},
        {"message at a key", R"({})",
         [](const JsonObjectReader &r) -> std::string { r.failAt("id", "not an island id"); },
         "throws: root.id: not an island id"},
        {"message at an element", R"({"a": [1]})",
         [](const JsonObjectReader &r) -> std::string {
             // failHere reports at the element itself, so the index given to at() ends up in the
             // path.
             const JsonArrayReader list = r.field("a").array();
             list.at(0).failHere("odd");
         },
         "throws: root.a[0]: odd"},
    });
}

// Separate from FormatError, so catching it shows that the handler raised the failure and the
// readers let it through unchanged.
class OwnError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TEST(JsonReaderTest, AHandlerThrowsTheDecodersOwnErrorAndText)
{
    // The handler has to leave by throwing, since the failed read has no value to give back. It
    // captures nothing, which lets the rules be a constant. The integer form isn't set, so reals
    // stay refused.
    static constexpr JsonReadRules rules{[](const JsonFailure &failure) {
        const char *suffix = failure.problem == JsonProblem::unknownKey ? " keys" : "";
        throw OwnError("Invalid " + std::string(failure.path) + suffix + ".");
    }};
    const Json value = parseJson(R"({"grid": {"width": 64.5, "extra": 1}})");
    // The empty root path makes the reported path start at grid; the nested reader carries the
    // same rules on.
    const JsonObjectReader root(value, {}, rules);
    const JsonObjectReader grid = root.field("grid").object();
    // The inner catch checks the text and rethrows, so that EXPECT_THROW can still check the type.
    EXPECT_THROW(
        {
            try {
                (void)grid.field("width").integer(1, 64);
            } catch (const OwnError &error) {
                EXPECT_STREQ(error.what(), "Invalid grid.width.");
                throw;
            }
        },
        OwnError);
    try {
        // For an unknown key the failure's path is the containing object, not the key: the text
        // names grid, and "extra" appears nowhere in it.
        grid.rejectUnknownKeys({"width"});
        FAIL();
    } catch (const OwnError &error) {
        EXPECT_STREQ(error.what(), "Invalid grid keys.");
    }
    // A decoder's own range check fails through the same handler.
    try {
        grid.field("width").fail(JsonProblem::outOfRange, JsonExpected::number);
        FAIL();
    } catch (const OwnError &error) {
        EXPECT_STREQ(error.what(), "Invalid grid.width.");
    }
}

TEST(JsonReaderTest, PlainValueChecksNeverThrow)
{
    // Each function answers a mismatch with nullopt or nullptr. The dereferenced jsonMember
    // results rely on keys that are present in this literal; for input that may lack a key, the
    // pointer has to be tested first.
    const Json value = parseJson(R"({"u": 0, "s": -3, "r": 2.5, "t": "x", "b": true, "o": {}})");
    EXPECT_EQ(jsonInteger(*jsonMember(value, "u"), 1, 5), std::nullopt);
    EXPECT_EQ(jsonInteger(*jsonMember(value, "s"), -3, 5), -3);
    EXPECT_EQ(jsonInteger(*jsonMember(value, "r")), std::nullopt);
    EXPECT_EQ(jsonInteger(*jsonMember(value, "r"), 0, 9, JsonIntegerForm::roundedReal), 3);
    EXPECT_EQ(jsonFiniteNumber(*jsonMember(value, "u")), 0.0);
    EXPECT_EQ(jsonBoolean(*jsonMember(value, "t")), std::nullopt);
    EXPECT_EQ(jsonBoolean(*jsonMember(value, "b")), true);
    EXPECT_TRUE(jsonTextEquals(*jsonMember(value, "t"), "x"));
    // Comparing addresses proves that no copy is made: the returned pointer refers to the string
    // inside value and is valid only while that string is.
    EXPECT_EQ(jsonString(*jsonMember(value, "t"), JsonTextRule::strict(1)), &(*jsonMember(value, "t")).get_ref<const std::string &>());
    EXPECT_EQ(jsonMember(value, "missing"), nullptr);
    // Looking up a key in something that isn't an object gives nullptr too, so lookups can be
    // tried without checking the kind first.
    EXPECT_EQ(jsonMember(*jsonMember(value, "t"), "x"), nullptr);
}

} // namespace
