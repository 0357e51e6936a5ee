/*
 * Checks the wire readers, which try alternative keys in order and take the first usable value.
 * The required readers run from a table: readAsText picks the function by the row's Reader value
 * and turns its result or FormatError into text for one comparison. The optional readers are
 * called directly and give nullopt or nullptr for what they can't use. A second table drives
 * parseIsoDateTime, where the expected text also says whether the result is an instant in UTC or
 * local wall time.
 */
#include "shared/errors/format_error.h"
#include "shared/json/json_readers.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ostream>

#include <string_view>
#include <vector>
#include <limits>
#include "support/json_text.h"

namespace {

using vantrel::test::parseJsonText;

// Selects the wire function a table row calls, so that readers with different result types can
// share one table.
enum class Reader { map, string, date, integer };

// One reader call: its value written as text, or "throws: " and the FormatError message.
struct ReaderCase {
    const char *name;
    const char *json;
    Reader reader;
    std::vector<std::string_view> keys; // one or two
    const char *expected;
};

QString text(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("none"));
}

// Moving to UTC first lets times written with different offsets be compared as one text;
// milliseconds are printed even when zero.
QString utc(const QDateTime &value)
{
    return value.toUTC().toString(Qt::ISODateWithMs);
}

// Only FormatError becomes text; another exception type would escape and fail the row.
QString readAsText(const ReaderCase &row, const Json &input)
{
    // The readers take a braced key list, as decoders write them.
    const auto call = [&](wire::Keys keys) -> QString {
        // Each case brings its result to a QString. The map case ignores the keys and dumps the
        // object, which also shows its key order.
        switch (row.reader) {
        case Reader::map:
            return QString::fromStdString(wire::asMap(input).dump());
        case Reader::string:
            return wire::requiredString(input, keys);
        case Reader::date:
            return utc(wire::requiredDateTime(input, keys));
        case Reader::integer:
            return QString::number(wire::requiredInt(input, keys));
        }
        // Reached only by a value outside the enumerators, as the four cases above all return.
        return {};
    };
    try {
        // The length of a braced list is fixed where it is written, so one and two keys need
        // separate calls. A row without keys passes one empty key, which the map reader doesn't
        // look at.
        if (row.keys.size() == 2)
            return call({row.keys[0], row.keys[1]});
        return call({row.keys.empty() ? std::string_view() : row.keys[0]});
    } catch (const FormatError &error) {
        return QStringLiteral("throws: ") + QString::fromUtf8(error.what());
    }
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const ReaderCase &row, std::ostream *out)
{
    *out << row.name;
}

class RequiredReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(RequiredReaders, GiveTheValueOrNameTheMissingKeys)
{
    const ReaderCase &row = GetParam();
    // The parsed temporary lives until the end of this statement, and readAsText returns a string
    // of its own, so nothing refers to the document afterwards.
    EXPECT_EQ(readAsText(row, parseJsonText(row.json)), QString::fromUtf8(row.expected));
}

// A key whose value is empty, of another kind or unparsable is treated like an absent one and the
// next key is tried: {"id":7,"islandId":"b"} gives "b". Only when no key is left does the reader
// throw, listing the keys in the order asked, as in id/islandId. A single space counts as a string
// and isn't trimmed. Integers round halves away from zero, and values beyond 64 bits are reported
// as missing. The last argument builds test names, which must be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RequiredReaders,
    ::testing::Values(
        ReaderCase{"map_object", R"({"b":1,"a":2})", Reader::map, {}, R"({"b":1,"a":2})"},
        ReaderCase{"map_array", R"([1])", Reader::map, {}, "throws: Expected JSON object."},
        ReaderCase{"map_null", "null", Reader::map, {}, "throws: Expected JSON object."},
        ReaderCase{"map_text", R"("{}")", Reader::map, {}, "throws: Expected JSON object."},
        ReaderCase{"string_first_key", R"({"id":"a","islandId":"b"})", Reader::string, {"id", "islandId"}, "a"},
        ReaderCase{"string_empty_first_skipped", R"({"id":"","islandId":"b"})",
                   Reader::string, {"id", "islandId"}, "b"},
        ReaderCase{"string_not_trimmed", R"({"id":"  x "})", Reader::string, {"id"}, "  x "},
        ReaderCase{"string_blank_counts", R"({"id":" "})", Reader::string, {"id"}, " "},
        ReaderCase{"string_number_skipped", R"({"id":7,"islandId":"b"})", Reader::string, {"id", "islandId"}, "b"},
        ReaderCase{"string_both_missing", R"({})", Reader::string, {"id", "islandId"},
                   "throws: Missing required string: id/islandId"},
        ReaderCase{"string_null", R"({"id":null})", Reader::string, {"id"}, "throws: Missing required string: id"},
        ReaderCase{"string_on_array", R"(["id"])", Reader::string, {"id"}, "throws: Missing required string: id"},
        ReaderCase{"string_utf8", R"({"name":"汀澜屿"})", Reader::string, {"name"}, "汀澜屿"},
        ReaderCase{"date_utc", R"({"at":"2026-03-02T10:00:00.123Z"})", Reader::date, {"at"},
                   "2026-03-02T10:00:00.123Z"},
        ReaderCase{"date_offset", R"({"at":"2026-03-02T18:00:00+08:00"})", Reader::date, {"at"},
                   "2026-03-02T10:00:00.000Z"},
        ReaderCase{"date_unparsable_falls_through", R"({"createdAt":"yesterday","occurredAt":"2026-03-02T10:00:00Z"})",
                   Reader::date, {"createdAt", "occurredAt"}, "2026-03-02T10:00:00.000Z"},
        ReaderCase{"date_missing", R"({"at":""})", Reader::date, {"occurredAt", "createdAt"},
                   "throws: Missing required date: occurredAt/createdAt"},
        ReaderCase{"date_impossible", R"({"at":"2026-02-30T10:00:00Z"})", Reader::date, {"at"},
                   "throws: Missing required date: at"},
        ReaderCase{"date_number", R"({"at":1700000000})", Reader::date, {"at"}, "throws: Missing required date: at"},
        ReaderCase{"int_integer", R"({"n":42})", Reader::integer, {"n"}, "42"},
        ReaderCase{"int_real_rounded", R"({"n":2.5})", Reader::integer, {"n"}, "3"},
        ReaderCase{"int_negative_real_rounded", R"({"n":-2.5})", Reader::integer, {"n"}, "-3"},
        ReaderCase{"int_text_skipped", R"({"a":"4","b":5})", Reader::integer, {"a", "b"}, "5"},
        ReaderCase{"int_huge_real", R"({"n":1e300})", Reader::integer, {"n"}, "throws: Missing required int: n"},
        ReaderCase{"int_above_int64", R"({"n":9223372036854775808})", Reader::integer, {"n"},
                   "throws: Missing required int: n"},
        ReaderCase{"int_int64_max", R"({"n":9223372036854775807})", Reader::integer, {"n"}, "9223372036854775807"},
        ReaderCase{"int_missing", R"({})", Reader::integer, {"sizeBytes", "size"},
                   "throws: Missing required int: sizeBytes/size"}),
    [](const ::testing::TestParamInfo<ReaderCase> &info) { return std::string(info.param.name); });

} // namespace

TEST(JsonReaders, AsMapKeepsOrderAndMovesTemporaries)
{
    const Json object = parseJsonText(R"({"z":1,"a":{"k":[1,2]}})");
    // A named object comes back by reference, as the equal addresses show, so the caller must keep
    // it alive.
    EXPECT_EQ(&wire::asMap(object), &object);
    // With a temporary the result must still be usable after the call, which the dump in the same
    // statement checks along with the order.
    EXPECT_EQ(wire::asMap(parseJsonText(R"({"z":1,"a":2})")).dump(), R"({"z":1,"a":2})");
}

TEST(JsonReaders, OptionalMapBorrowsObjectsOnly)
{
    // The text "{}" looks like an object but is a string, and the reader doesn't parse it again.
    const Json object = parseJsonText(R"({"meta":{"a":1},"list":[],"text":"{}"})");
    EXPECT_EQ(wire::optionalMap(object["meta"]), &object["meta"]);
    EXPECT_EQ(wire::optionalMap(object["list"]), nullptr);
    EXPECT_EQ(wire::optionalMap(object["text"]), nullptr);
    // field gives null for the absent key, so the two calls can be chained without a check between
    // them.
    EXPECT_EQ(wire::optionalMap(wire::field(object, "absent")), nullptr);
}

TEST(JsonReaders, FieldIsNullWhenAbsentOrNotAnObject)
{
    const Json object = parseJsonText(R"({"a":1})");
    EXPECT_EQ(wire::field(object, "a"), Json(1));
    EXPECT_TRUE(wire::field(object, "b").is_null());
    // An array has no keys, so asking it for one gives null instead of throwing.
    EXPECT_TRUE(wire::field(parseJsonText("[1]"), "a").is_null());
}

TEST(JsonReaders, OptionalScalars)
{
    EXPECT_EQ(text(wire::optionalString(parseJsonText(R"("x")"))), "x");
    // An empty string counts as no value here, unlike JsonObjectReader::optionalString, which
    // returns it.
    EXPECT_EQ(text(wire::optionalString(parseJsonText(R"("")"))), "none");
    EXPECT_EQ(text(wire::optionalString(parseJsonText("1"))), "none");

    EXPECT_EQ(wire::optionalDouble(parseJsonText("3")), 3.0);
    EXPECT_EQ(wire::optionalDouble(parseJsonText("0.25")), 0.25);
    EXPECT_EQ(wire::optionalDouble(parseJsonText(R"("0.25")")), std::nullopt);
    EXPECT_EQ(wire::optionalDouble(parseJsonText("true")), std::nullopt);

    // Reals are rounded to the nearest integer, so 2.6 gives 3 and -0.4 gives 0.
    EXPECT_EQ(wire::optionalInt(parseJsonText("2.6")), 3);
    EXPECT_EQ(wire::optionalInt(parseJsonText("-0.4")), 0);
    EXPECT_EQ(wire::optionalInt(parseJsonText("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    // The signed 64-bit range ends near 9.22e18 on both sides. Both -1e19 and 9.3e18 lie beyond it
    // and have to be refused before the conversion.
    EXPECT_EQ(wire::optionalInt(parseJsonText("-1e19")), std::nullopt);
    EXPECT_EQ(wire::optionalInt(parseJsonText("9.3e18")), std::nullopt);
    EXPECT_EQ(wire::optionalInt(parseJsonText("true")), std::nullopt);
    // JSON text can't spell NaN or infinity, so these values are built directly; neither has an
    // integer to round to.
    EXPECT_EQ(wire::optionalInt(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
    EXPECT_EQ(wire::optionalInt(Json(std::numeric_limits<double>::infinity())), std::nullopt);

    EXPECT_EQ(wire::optionalBool(parseJsonText("true")), true);
    EXPECT_EQ(wire::optionalBool(parseJsonText("false")), false);
    // Neither the word "true" nor the number 1 is converted; only JSON booleans count.
    EXPECT_EQ(wire::optionalBool(parseJsonText(R"("true")")), std::nullopt);
    EXPECT_EQ(wire::optionalBool(parseJsonText("1")), std::nullopt);
}

TEST(JsonReaders, OptionalDateTimeIgnoresWhatDoesNotParse)
{
    // QDateTime equality compares instants, so this checks the moment and not how the zone is
    // stored.
    EXPECT_EQ(wire::optionalDateTime(parseJsonText(R"("2026-03-02T10:00:00Z")")),
              QDateTime(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc()));
    EXPECT_EQ(wire::optionalDateTime(parseJsonText(R"("")")), std::nullopt);
    EXPECT_EQ(wire::optionalDateTime(parseJsonText(R"("soon")")), std::nullopt);
    // A number is not read as seconds since the epoch; only text can give a date.
    EXPECT_EQ(wire::optionalDateTime(parseJsonText("1700000000")), std::nullopt);
    EXPECT_EQ(wire::optionalDateTime(parseJsonText("null")), std::nullopt);
}

namespace {

struct DateCase {
    const char *text;
    const char *utc; // nullptr: does not parse; "local ..." : local wall time
};

// The quotes make leading and trailing spaces visible, which is all that sets some refused rows
// apart.
void PrintTo(const DateCase &row, std::ostream *out)
{
    *out << '"' << row.text << '"';
}

class IsoDateTimes : public ::testing::TestWithParam<DateCase> {};

TEST_P(IsoDateTimes, Parse)
{
    const DateCase &row = GetParam();
    const auto parsed = wire::parseIsoDateTime(row.text);
    // Refused rows stop here, because there is no parsed value to look at below.
    if (!row.utc) {
        EXPECT_EQ(parsed, std::nullopt) << row.text;
        return;
    }
    // ASSERT, not EXPECT: the lines below dereference the optional.
    ASSERT_TRUE(parsed.has_value()) << row.text;
    const QString expected = QString::fromUtf8(row.utc);
    if (expected.startsWith(QStringLiteral("local "))) {
        // Local results are compared as wall time, without conversion, so the table gives the same
        // answer in any machine's time zone. mid(6) drops the six characters of "local ".
        EXPECT_EQ(parsed->timeSpec(), Qt::LocalTime) << row.text;
        EXPECT_EQ(parsed->toString(Qt::ISODateWithMs), expected.mid(6)) << row.text;
    } else {
        EXPECT_EQ(utc(*parsed), expected) << row.text;
    }
}

// An offset is subtracted to reach UTC: 10:11:12 at +0130 becomes 08:41:12, and 10:11 at -05
// becomes 15:11. Fractions may follow a dot or a comma and are cut to milliseconds, so ,123456789
// gives .123. Text without a zone is local time. The zone letter may be lower case but the t
// separator may not, and impossible dates, hour 24, single-digit fields and spaces at either end
// are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, IsoDateTimes,
    ::testing::Values(
        DateCase{"2026-03-02T10:11:12Z", "2026-03-02T10:11:12.000Z"},
        DateCase{"2026-03-02T10:11:12.5z", "2026-03-02T10:11:12.500Z"},
        DateCase{"2026-03-02T10:11:12,123456789Z", "2026-03-02T10:11:12.123Z"},
        DateCase{"2026-03-02 10:11:12 +0130", "2026-03-02T08:41:12.000Z"},
        DateCase{"2026-03-02T10:11-05", "2026-03-02T15:11:00.000Z"},
        DateCase{"20260302T101112Z", "2026-03-02T10:11:12.000Z"},
        DateCase{"+0020260302T101112Z", "2026-03-02T10:11:12.000Z"}, // six-digit signed year
        DateCase{"2026-03-02", "local 2026-03-02T00:00:00.000"},
        DateCase{"2026-03-02T10", "local 2026-03-02T10:00:00.000"},
        DateCase{"2026-03-02T10:11:12.250", "local 2026-03-02T10:11:12.250"},
        DateCase{"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
        DateCase{"2026-02-29T00:00:00Z", nullptr},
        DateCase{"2026-13-01T00:00:00Z", nullptr},
        DateCase{"2026-03-02T24:00:00Z", nullptr},
        DateCase{"2026-03-02T10:60:00Z", nullptr},
        DateCase{"2026-03-02T10:00:00+24:00", nullptr},
        DateCase{"2026-03-02T10:00:00.Z", nullptr},
        DateCase{"2026-03-02T10:00:00Z ", nullptr},
        DateCase{" 2026-03-02", nullptr},
        DateCase{"2026-3-2", nullptr},
        DateCase{"26-03-02", nullptr},
        DateCase{"2026-03-02t10:00:00Z", nullptr},
        DateCase{"2026-03-02T10:00:00 GMT", nullptr},
        DateCase{"Mon, 02 Mar 2026 10:00:00 GMT", nullptr},
        DateCase{"", nullptr}));

} // namespace

TEST(JsonReaders, LongHostileTextIsRefusedWithoutRecursion)
{
    // The bad character comes after a million fraction digits, so the whole run is read before the
    // refusal; a matcher that recursed for each digit could exhaust the stack.
    const std::string text = "2026-03-02T10:00:00." + std::string(1'000'000, '1') + "x";
    EXPECT_EQ(wire::parseIsoDateTime(text), std::nullopt);
}
