/*
 * Feeds literal texts to parseJson and tryParseJson and checks number kinds, key order, error
 * positions and the nesting limit. Failures are compared as whole messages through parseFailure,
 * so wording and byte positions are part of the contract. The depth tests work just around the
 * limit, then repeat the refusal on a small stack; the last test covers dumping.
 */
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include "support/small_stack.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives the FormatError message, or "parsed" on success; any other exception type escapes and
// fails the calling test.
std::string parseFailure(const std::string &text)
{
    try {
        (void)parseJson(text);
    } catch (const FormatError &error) {
        return error.what();
    }
    return "parsed";
}

TEST(JsonParseTest, KeepsKeyOrderAndNumberKinds)
{
    // 18446744073709551615 is the largest unsigned 64-bit value, so a parser that stored it as a
    // double would lose digits.
    const Json value = parseJson(R"( {"z": 1, "a": -2, "m": 3.0, "big": 18446744073709551615} )");
    EXPECT_EQ(dumpJson(value), R"({"z":1,"a":-2,"m":3.0,"big":18446744073709551615})");
    EXPECT_TRUE(value["z"].is_number_unsigned());
    EXPECT_TRUE(value["a"].is_number_integer() && !value["a"].is_number_unsigned());
    EXPECT_TRUE(value["m"].is_number_float());
}

TEST(JsonParseTest, InvalidTextNamesTheByteAndNeverQuotesTheText)
{
    struct Case {
        const char *name;
        std::string text;
        const char *message;
    };
    // Positions count from 1: in the second row seven characters of object and a space put the
    // stray brace at byte 9, and empty text fails at byte 1.
    const Case cases[] = {
        {"empty", "", "Invalid JSON text at byte 1."},
        {"trailing value", R"({"a":1} {"b":2})", "Invalid JSON text at byte 9."},
        {"unterminated string", R"({"token":"eyJsecret)", "Invalid JSON text at byte 20."},
        {"invalid utf-8", "[\"\xff\"]", "Invalid JSON text at byte 3."},
        {"comment", "[1] // no", "Invalid JSON text at byte 5."},
        {"nan literal", "[NaN]", "Invalid JSON text at byte 2."},
    };
    for (const Case &row : cases) {
        const std::string message = parseFailure(row.text);
        EXPECT_EQ(message, row.message) << row.name;
        EXPECT_EQ(message.find("secret"), std::string::npos) << row.name;
        EXPECT_FALSE(tryParseJson(row.text)) << row.name;
    }
}

TEST(JsonParseTest, NestingIsRefusedBeyondTheLimit)
{
    // 255 arrays around one object make exactly 256 levels, so objects and arrays count towards
    // the same limit.
    const std::string deepest = std::string(maximumJsonDepth - 1, '[') + R"({"a":1})"
                                + std::string(maximumJsonDepth - 1, ']');
    EXPECT_EQ(parseFailure(deepest), "parsed");
    EXPECT_EQ(parseFailure(vantrel::test::nestedJsonArrays(maximumJsonDepth)), "parsed");

    const std::string refused = "JSON text nests deeper than 256 levels.";
    EXPECT_EQ(parseFailure(vantrel::test::nestedJsonArrays(maximumJsonDepth + 1)), refused);
    std::string objects;
    for (int i = 0; i <= maximumJsonDepth; ++i)
        objects += R"({"a":)";
    objects += "1" + std::string(maximumJsonDepth + 1, '}');
    EXPECT_EQ(parseFailure(objects), refused);
    // Depth is nesting, not the number of containers: many siblings are fine.
    std::string wide = "[";
    for (int i = 0; i < 1000; ++i)
        wide += i ? ",[[]]" : "[[]]";
    EXPECT_EQ(parseFailure(wide + "]"), "parsed");
}

TEST(JsonParseTest, HostileNestingIsRefusedOnASmallStack)
{
    // 100,000 levels: 200 kB of text that would need several megabytes of stack to copy.
    const std::string arrays = vantrel::test::nestedJsonArrays(100000);
    std::string mixed;
    // Each round opens two levels, an object and an array, so this also reaches 100,000.
    for (int i = 0; i < 50000; ++i)
        mixed += R"({"k":[)";
    std::string message;
    bool tryParsed = true;
    vantrel::test::runOnStackOf(vantrel::test::smallStackBytes, [&] {
        message = parseFailure(arrays);
        tryParsed = tryParseJson(mixed).has_value();
    });
    EXPECT_EQ(message, "JSON text nests deeper than 256 levels.");
    EXPECT_FALSE(tryParsed);
}

TEST(JsonParseTest, DumpReplacesInvalidUtf8InsteadOfThrowing)
{
    Json value = parseJson(R"({"name":"ok","n":[1,2.5]})");
    EXPECT_EQ(dumpJson(value, 1), "{\n \"name\": \"ok\",\n \"n\": [\n  1,\n  2.5\n ]\n}");
    // The literal is split because b is a hex digit and would otherwise join the escape; the lone
    // byte is dumped as U+FFFD.
    value["name"] = std::string("a\xff" "b");
    EXPECT_EQ(dumpJson(value), "{\"name\":\"a\xEF\xBF\xBD" "b\",\"n\":[1,2.5]}");
}

} // namespace
