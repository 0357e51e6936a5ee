// The authoring value checks on values parsed from JSON text: every refusal is the one format
// error without a field path.

#include "features/island_scene/authoring/domain/authoring_workflow_values.h"

#include "authoring_fixtures.h"

#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using authoring_test::refusalOf;
using vantrel::test::parseJsonText;

// The json pointer is borrowed. Some rows pass c_str() of a temporary std::string, which lives
// until the end of the full expression holding the expectRows call, so rows must stay inline in
// that call; moved into a named list, those pointers would dangle.
struct Row {
    const char *name;
    const char *json;
    bool accepted;
};

// Parsing and checking both run inside refusalOf, which gives the refusal's text, or an empty text
// when nothing was refused. A refused row must match the shared message exactly, so a check that
// refuses with a field path added, or with another error, fails here.
void expectRows(const std::function<void(const Json &)> &check, std::initializer_list<Row> rows)
{
    for (const Row &row : rows) {
        // EXPECT lets the loop go on after a failure, so several rows can fail in one run; the
        // trace puts the row's name on each of them.
        SCOPED_TRACE(row.name);
        const std::string refusal = refusalOf([&] { check(parseJsonText(row.json)); });
        if (row.accepted) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_EQ(refusal, invalidDurableAuthoringDataMessage);
        }
    }
}

TEST(AuthoringValues, TextsAreCountedInUtf16AndRefuseControlUnits)
{
    // The limit of 4 counts UTF-16 units, not characters. An emoji outside the basic plane takes a
    // surrogate pair: two of them make 2 + 2 = 4 units and pass, while "abc" and one emoji make 3
    // + 2 = 5 and are refused although a reader sees four characters.
    expectRows([](const Json &v) { (void)authoringText(v, 4); },
               {{"four units", R"("abcd")", true},
                {"five units", R"("abcde")", false},
                {"empty", R"("")", false},
                {"two astral characters are four units", R"("😀😀")", true},
                {"an astral character over the limit", R"("abc😀")", false},
                {"a tab without formatting", R"("a\tb")", false},
                {"a number", "12", false},
                {"null", "null", false}});
    expectRows([](const Json &v) { (void)authoringText(v, 4, true); },
               {{"tab, line feed and return with formatting", R"("\t\n\r")", true},
                {"delete even with formatting", R"("a\u007fb")", false},
                {"form feed", R"("a\fb")", false}});

    // 999 characters and a line feed make exactly 1000 units, the longest prompt accepted; the
    // line feed counts towards the limit, and one more x makes 1001.
    const QString line = QString(999, u'字') + u'\n';
    EXPECT_TRUE(isValidDurableAuthoringPrompt(line));
    EXPECT_FALSE(isValidDurableAuthoringPrompt(line + u'x'));
    // These units go straight into the QString without JSON. A QString stores its length, so the
    // zero unit stays part of the text and the check has to find it.
    for (const char16_t unit : {u'\0', u'\f', u'\x1b'}) {
        EXPECT_FALSE(isValidDurableAuthoringPrompt(QStringLiteral("idea") + QChar(unit)));
    }
    EXPECT_TRUE(isValidDurableAuthoringPrompt(QStringLiteral("  untrimmed  ")));
}

TEST(AuthoringValues, IdentifiersUuidsAndIdempotencyKeys)
{
    // An identifier may have 1 to 128 units. The long rows add the JSON quotes around the repeated
    // letter, and those quotes do not count.
    expectRows([](const Json &v) { (void)authoringIdentifier(v); },
               {{"every allowed mark", R"("aZ09._:/-")", true},
                {"empty", R"("")", false},
                {"a blank", R"("job 1")", false},
                {"128 units", ("\"" + std::string(128, 'j') + "\"").c_str(), true},
                {"129 units", ("\"" + std::string(129, 'j') + "\"").c_str(), false}});
    // Upper-case input is accepted but comes back in lower case, so two spellings of one UUID
    // compare equal after decoding.
    EXPECT_EQ(authoringUuid(parseJsonText(R"("6F9619FF-8B86-4D11-B42D-00C04FC964FF")")),
              QStringLiteral("6f9619ff-8b86-4d11-b42d-00c04fc964ff"));
    // The nil and all-f values are exceptions: their version digits, 0 and f, would not pass
    // otherwise. In the other rows the version is the first digit of the third group and the
    // variant the first digit of the fourth, and each row spoils just one thing.
    expectRows([](const Json &v) { (void)authoringUuid(v); },
               {{"nil", R"("00000000-0000-0000-0000-000000000000")", true},
                {"all f", R"("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")", true},
                {"version 0", R"("6f9619ff-8b86-0d11-b42d-00c04fc964ff")", false},
                {"version 9", R"("6f9619ff-8b86-9d11-b42d-00c04fc964ff")", false},
                {"variant c", R"("6f9619ff-8b86-4d11-c42d-00c04fc964ff")", false},
                {"without hyphens", R"("6f9619ff8b864d11b42d00c04fc964ff")", false}});
    // Blanks around a key are removed before it is measured and returned, which leaves 16 units
    // here.
    EXPECT_EQ(authoringIdempotencyKey(parseJsonText(R"("  0123456789abcdef  ")")), QStringLiteral("0123456789abcdef"));
    // The first row has 17 units as written but 15 once trimmed, so the minimum applies to the
    // trimmed text. The second is long enough and fails for its slash, a mark that identifiers do
    // allow.
    expectRows([](const Json &v) { (void)authoringIdempotencyKey(v); },
               {{"15 units after trimming", R"(" 0123456789abcde ")", false},
                {"a slash", R"("0123456789abcdef/")", false}});

    const QString uuid = newAuthoringUuid();
    EXPECT_NE(uuid, newAuthoringUuid());
    EXPECT_EQ(uuid.size(), 36);
    // Index 14 is the version digit, after 8 + 1 + 4 + 1 units; index 19 is the variant digit,
    // five units further on.
    EXPECT_EQ(uuid[14], u'4');
    EXPECT_TRUE(QStringLiteral("89ab").contains(uuid[19]));
    // Coming back unchanged shows that a new UUID is already in lower case, and it also serves as
    // an idempotency key as it is.
    EXPECT_EQ(authoringUuid(uuid), uuid);
    EXPECT_EQ(authoringIdempotencyKey(uuid), uuid);
}

TEST(AuthoringValues, IntegersBooleansAndRecords)
{
    // 2^53 - 1 is the last value up to which a double holds each integer exactly. Whole values
    // written as 1.0 or 1e3 are refused as well, because the written form decides and not the
    // numeric value.
    expectRows([](const Json &v) { (void)authoringInteger(v); },
               {{"2^53 - 1", "9007199254740991", true},
                {"2^53", "9007199254740992", false},
                {"beyond 64 bits", "18446744073709551616", false},
                {"zero", "0", true},
                {"minus one", "-1", false},
                {"a whole real", "1.0", false},
                {"an exponent", "1e3", false},
                {"a text", R"("1")", false},
                {"true", "true", false}});
    // The second argument is an inclusive maximum: 5 passes with a maximum of 5, and 6 does not.
    EXPECT_EQ(authoringInteger(parseJsonText("5"), 5), 5);
    EXPECT_EQ(refusalOf([] { (void)authoringInteger(parseJsonText("6"), 5); }), invalidDurableAuthoringDataMessage);
    EXPECT_TRUE(authoringBoolean(parseJsonText("true")));
    EXPECT_EQ(refusalOf([] { (void)authoringBoolean(parseJsonText("1")); }), invalidDurableAuthoringDataMessage);

    // Required means that the key is present, not that it has a value, so null passes. A key in
    // neither list is refused even when both required ones are there.
    expectRows([](const Json &v) { (void)authoringRecord(v, {"a", "b"}, {"c"}); },
               {{"required with null", R"({"a": null, "b": 1})", true},
                {"with the optional key", R"({"a": 1, "b": 2, "c": 3})", true},
                {"a required key missing", R"({"a": 1})", false},
                {"an unexpected key", R"({"a": 1, "b": 2, "d": 3})", false},
                {"an array", "[]", false}});
    expectRows([](const Json &v) { authoringSchema(v); },
               {{"1", R"({"schemaVersion": 1})", true},
                {"1.0", R"({"schemaVersion": 1.0})", false},
                {"2", R"({"schemaVersion": 2})", false}});

    // Static storage lets the lambda below use the array without capturing it.
    static constexpr std::array<std::string_view, 3> actions = {"CANCEL", "APPLY", "DISCARD"};
    // The result keeps the order of the JSON array, not that of the allowed list, where CANCEL
    // comes first.
    EXPECT_EQ(authoringUniqueStrings(parseJsonText(R"(["APPLY", "CANCEL"])"), actions),
              (QStringList{QStringLiteral("APPLY"), QStringLiteral("CANCEL")}));
    EXPECT_TRUE(authoringUniqueStrings(parseJsonText("[]"), actions).isEmpty());
    // With a maximum of 2, the repeated pair is within the count and fails for the repeat alone,
    // while the three distinct allowed texts fail for their number.
    expectRows([](const Json &v) { (void)authoringUniqueStrings(v, actions, 2); },
               {{"a repeat", R"(["APPLY", "APPLY"])", false},
                {"not allowed", R"(["PAUSE"])", false},
                {"beyond the maximum", R"(["APPLY", "CANCEL", "DISCARD"])", false}});
}

TEST(AuthoringValues, InstantsMustBeCanonical)
{
    const AuthoringInstant instant = authoringTime(parseJsonText(R"("2026-01-02T03:04:05.678Z")"));
    EXPECT_EQ(formatAuthoringTime(instant), QStringLiteral("2026-01-02T03:04:05.678Z"));
    // 2026-01-02T00:00:00Z is 1767312000 s after the epoch; 03:04:05 adds 11045 s and the fraction
    // 678 ms.
    EXPECT_EQ(instant.time_since_epoch().count(), 1767323045678);
    // The accepted form has exactly three fraction digits and a capital Z, so one instant has one
    // spelling. Dates are not rolled over either: 30 February is not read as 2 March, nor hour 24
    // as the next midnight.
    expectRows([](const Json &v) { (void)authoringTime(v); },
               {{"whole seconds", R"("2026-01-02T03:04:05Z")", false},
                {"the day before without fraction", R"("2024-05-01T00:00:00Z")", false},
                {"six fraction digits", R"("2026-01-02T03:04:05.678000Z")", false},
                {"30 February", R"("2026-02-30T00:00:00.000Z")", false},
                {"hour 24", R"("2026-01-02T24:00:00.000Z")", false},
                {"an offset of zero", R"("2026-01-02T03:04:05.678+00:00")", false},
                {"lower-case z", R"("2026-01-02T03:04:05.678z")", false},
                {"a leap day", R"("2024-02-29T23:59:59.999Z")", true},
                {"a number", "1767323045678", false}});
}

TEST(AuthoringValues, ModesAndScopes)
{
    EXPECT_EQ(decodeAuthoringMode(parseJsonText(R"("LOCAL")")), AuthoringMode::local);
    EXPECT_EQ(refusalOf([] { (void)decodeAuthoringMode(parseJsonText(R"("local")")); }),
              invalidDurableAuthoringDataMessage);

    const AuthoringScope radius = AuthoringScope::fromJson(parseJsonText(R"({"type": "RADIUS", "x": 4, "z": 5.5, "radius": 3})"));
    ASSERT_TRUE(radius.radius());
    EXPECT_EQ(radius.radius()->z(), 5.5);
    // Whole numbers are read as doubles, so 4 is written back as 4.0. The comparison is on the
    // text, which also fixes the order of the keys.
    EXPECT_EQ(dumpJson(radius.toJson()), R"({"type":"RADIUS","x":4.0,"z":5.5,"radius":3.0})");
    const AuthoringScope region = AuthoringScope::fromJson(parseJsonText(R"({"type": "REGION", "regionId": "plaza-core"})"));
    ASSERT_TRUE(region.region());
    EXPECT_EQ(dumpJson(region.toJson()), R"({"type":"REGION","regionId":"plaza-core"})");

    // The radius may be 12 but not 12.1, and 2.9 is too small where 3 passed above. Each type
    // takes its own keys and no others, so a region with an x is refused rather than having it
    // ignored.
    expectRows([](const Json &v) { (void)AuthoringScope::fromJson(v); },
               {{"radius 12", R"({"type": "RADIUS", "x": 0, "z": 0, "radius": 12})", true},
                {"radius 2.9", R"({"type": "RADIUS", "x": 0, "z": 0, "radius": 2.9})", false},
                {"radius 12.1", R"({"type": "RADIUS", "x": 0, "z": 0, "radius": 12.1})", false},
                {"a text radius", R"({"type": "RADIUS", "x": 0, "z": 0, "radius": "4"})", false},
                {"a radius scope with an extra key", R"({"type": "RADIUS", "x": 0, "z": 0, "radius": 4, "y": 0})", false},
                {"a region with an extra key", R"({"type": "REGION", "regionId": "a", "x": 0})", false},
                {"a region without its id", R"({"type": "REGION"})", false},
                {"a region id of 81 units", ("{\"type\": \"REGION\", \"regionId\": \"" + std::string(81, 'r') + "\"}").c_str(), false},
                {"another type", R"({"type": "SQUARE", "x": 0, "z": 0, "radius": 4})", false},
                {"null", "null", false}});
    // JSON cannot express NaN or infinity, so the constructor is called directly; it has to refuse
    // them itself.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(refusalOf([bad] { (void)AuthoringRadiusScope(bad, 0, 4); }), invalidDurableAuthoringDataMessage);
    }

    // A missing scope and a null one differ: the whole island takes an object without the key, and
    // null counts as a scope that should not be there.
    expectRows([](const Json &v) { (void)decodeAuthoringScope(v, AuthoringMode::wholeIsland); },
               {{"whole island without scope", "{}", true},
                {"whole island with a null scope", R"({"scope": null})", false}});
    // A local mode needs a real scope, so both the missing and the null one are refused.
    expectRows([](const Json &v) { (void)decodeAuthoringScope(v, AuthoringMode::local); },
               {{"local without scope", "{}", false},
                {"local with a null scope", R"({"scope": null})", false},
                {"local with a region", R"({"scope": {"type": "REGION", "regionId": "a"}})", true}});
}

} // namespace
