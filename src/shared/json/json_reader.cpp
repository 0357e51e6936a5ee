/*
 * Turns parsed JSON into checked C++ values and reports failures by path. The free functions test
 * one value and answer null or none on a mismatch; the reader classes build on them and raise a
 * failure instead. An object or array reader checks its kind when constructed and hands out value
 * readers, which convert a value or open a nested reader. Readers point into the Json value and
 * the rules, and a value reader also points at its parent's path, so all of these must outlive it.
 */
#include "shared/json/json_reader.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"
#include "shared/text/utf8_scan.h"

#include <cmath>

namespace {

// White space as a trim of the text would remove it: Unicode White_Space and U+FEFF.
bool isWhiteSpace(char32_t cp)
{
    switch (cp) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A);
    }
}

// Checks a string against a rule in one pass, counting length in UTF-16 units although the text is
// UTF-8. The maximum is tested while scanning so that an overlong string stops early; the minimum
// and the blank test need the whole text.
bool meetsRule(const std::string &text, const JsonTextRule &rule)
{
    const bool needsScan = rule.refuseBlank || rule.refuseControl || rule.refuseOuterSpace || rule.requireValidUtf8
                           || rule.minimumUnits > 0
                           || rule.maximumUnits < std::numeric_limits<std::int64_t>::max();
    if (!needsScan)
        return true;
    // Decoders run this on every string of a large document: white space is looked up only for
    // the first and last character and while the text is still blank.
    const bool refuseControl = rule.refuseControl;
    const std::int64_t maximumUnits = rule.maximumUnits;
    const std::size_t size = text.size();
    std::int64_t units = 0;
    bool blank = true;
    char32_t first = 0;
    char32_t last = 0;
    for (std::size_t i = 0; i < size;) {
        char32_t cp;
        const auto byte = static_cast<unsigned char>(text[i]);
        // Once blank is false at least one character has been counted, so first is already set and
        // this run needs to update only units and last.
        if (byte < 0x80 && !blank) {
            // A run of ASCII after the first visible character: only controls and length matter.
            std::size_t end = i;
            while (end < size && static_cast<unsigned char>(text[end]) < 0x80) {
                if (refuseControl && static_cast<unsigned char>(text[end]) < 0x20)
                    return false;
                ++end;
            }
            units += static_cast<std::int64_t>(end - i);
            if (units > maximumUnits)
                return false;
            last = static_cast<unsigned char>(text[end - 1]);
            i = end;
            continue;
        }
        if (byte < 0x80) {
            cp = byte;
            ++i;
        } else {
            const std::size_t start = i;
            const long long decoded = utf8_scan::next(text, i);
            if (decoded < 0) {
                if (rule.requireValidUtf8)
                    return false;
                // The scan resumes one byte after the bad one, wherever the decoder left i, so the
                // following bytes are examined afresh.
                i = start + 1; // a malformed byte counts as one U+FFFD
                cp = 0xFFFD;
            } else {
                cp = static_cast<char32_t>(decoded);
            }
        }
        if (refuseControl && cp < 0x20)
            return false;
        // True for the first character alone, since each character adds at least one unit.
        if (units == 0)
            first = cp;
        last = cp;
        if (blank && !isWhiteSpace(cp))
            blank = false;
        // Characters above U+FFFF take a surrogate pair in UTF-16, so an emoji such as U+1F600
        // counts as 2.
        units += cp > 0xFFFF ? 2 : 1;
        if (units > maximumUnits)
            return false;
    }
    if (units < rule.minimumUnits)
        return false;
    // An empty text is still blank here, so refuseBlank refuses it too.
    if (rule.refuseBlank && blank)
        return false;
    // The units test keeps an empty text from being judged by the zero placeholders in first and
    // last.
    return !(rule.refuseOuterSpace && units > 0 && (isWhiteSpace(first) || isWhiteSpace(last)));
}

const char *expectedText(JsonExpected expected)
{
    switch (expected) {
    case JsonExpected::string:
        return "a string";
    case JsonExpected::integer:
        return "an integer";
    case JsonExpected::number:
        return "a finite number";
    case JsonExpected::boolean:
        return "a boolean";
    case JsonExpected::object:
        return "an object";
    case JsonExpected::array:
        return "an array";
    }
    return "a value";
}

// Path "user" and key "id" give "user.id"; at the root, where the path is empty, the result is
// just "id".
std::string joined(std::string_view path, std::string_view key)
{
    std::string out;
    out.reserve(path.size() + key.size() + 1);
    out += path;
    if (!path.empty())
        out += '.';
    out += key;
    return out;
}

std::string indexed(std::string_view path, std::size_t index)
{
    std::string out(path);
    out += '[';
    out += std::to_string(index);
    out += ']';
    return out;
}

// Gives the caller's own handler the first chance to throw its error type. If there is none, or it
// returns, FormatError follows, so control never comes back to the reader.
[[noreturn]] void raise(const JsonReadRules &rules, const JsonFailure &failure)
{
    if (rules.fail)
        rules.fail(failure);
    throw FormatError(describeJsonFailure(failure));
}

// Exact bounds of the 64-bit range as doubles: -2^63 is in range, 2^63 is not.
constexpr double lowestInt64 = -9223372036854775808.0;
// The upper test must be "at or above": the largest 64-bit integer, 2^63 - 1, has no exact double
// and would round to this value.
constexpr double beyondInt64 = 9223372036854775808.0;

} // namespace

std::string describeJsonFailure(const JsonFailure &failure)
{
    switch (failure.problem) {
    case JsonProblem::missing:
        return std::string(failure.path) + ": missing";
    case JsonProblem::wrongKind:
        return std::string(failure.path) + ": expected " + expectedText(failure.expected);
    case JsonProblem::outOfRange:
        return std::string(failure.path) + ": out of range";
    case JsonProblem::unknownKey:
        return joined(failure.path, failure.key) + ": unknown key";
    }
    // Reached only if problem holds a value that the switch does not list.
    return std::string(failure.path) + ": invalid";
}

// Returns a pointer into the object, or null when the key is absent or the value is no object. A
// member whose value is null still yields a pointer.
const Json *jsonMember(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    // ordered_json keeps members in a vector; a linear scan needs no key string.
    for (const auto &member : object.get_ref<const Json::object_t &>()) {
        if (member.first == key)
            return &member.second;
    }
    return nullptr;
}

// Accepts an integer, or a real if the form allows it, and then applies the inclusive range to the
// converted number. With roundedReal and a maximum of 10, 10.4 passes as 10 while 10.5 becomes 11
// and is refused.
std::optional<std::int64_t> jsonInteger(const Json &value, std::int64_t minimum, std::int64_t maximum,
                                        JsonIntegerForm form)
{
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        // Parsed text stores every non-negative integer here; the range applies all the same.
        const auto magnitude = value.get<std::uint64_t>();
        // 9223372036854775808 is valid unsigned but would turn negative in the cast below.
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        number = static_cast<std::int64_t>(magnitude);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_number_float() && form != JsonIntegerForm::integerOnly) {
        double real = value.get<double>();
        if (!std::isfinite(real))
            return std::nullopt;
        // For 3.0 each of the three real forms gives 3. For -2.7, wholeReal refuses, truncatedReal
        // gives -2 and roundedReal gives -3.
        switch (form) {
        case JsonIntegerForm::wholeReal:
            if (real != std::trunc(real))
                return std::nullopt;
            break;
        case JsonIntegerForm::truncatedReal:
            real = std::trunc(real);
            break;
        case JsonIntegerForm::roundedReal:
            real = std::round(real); // half away from zero
            break;
        case JsonIntegerForm::integerOnly:
            break;
        }
        // Checked before converting: converting 1e300 to an integer is undefined behaviour.
        if (real < lowestInt64 || real >= beyondInt64)
            return std::nullopt;
        number = static_cast<std::int64_t>(real);
    } else {
        return std::nullopt;
    }
    if (number < minimum || number > maximum)
        return std::nullopt;
    return number;
}

// Integers are accepted as well, but beyond 2^53 they may lose precision: 9007199254740993 becomes
// 9007199254740992.
std::optional<double> jsonFiniteNumber(const Json &value)
{
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// Nothing is coerced: 0, 1 and "true" all give none.
std::optional<bool> jsonBoolean(const Json &value)
{
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

// Null means either that the value is no string or that it breaks the rule; a caller that must
// tell these apart has to check the kind first. The pointer refers to the string inside value and
// lasts only as long as that string does.
const std::string *jsonString(const Json &value, const JsonTextRule &rule)
{
    if (!value.is_string())
        return nullptr;
    const auto &text = value.get_ref<const std::string &>();
    return meetsRule(text, rule) ? &text : nullptr;
}

// An exact, case-sensitive byte comparison; a value of another kind is simply unequal.
bool jsonTextEquals(const Json &value, std::string_view text)
{
    return value.is_string() && value.get_ref<const std::string &>() == text;
}

// --- JsonValueReader

JsonValueReader::JsonValueReader(const Json *value, const std::string &parentPath, std::string_view key,
                                 std::size_t index, const JsonReadRules &rules)
    : _value(value), _parentPath(&parentPath), _key(key), _index(index), _rules(&rules)
{
}

// A missing member and an explicit null count as the same thing. The getters call this first
// because _value may be a null pointer.
bool JsonValueReader::isAbsent() const
{
    return !_value || _value->is_null();
}

// An array element has an empty key and a real index, giving "items[3]". An object member has no
// index, so even a member whose key is "" takes the joined form.
std::string JsonValueReader::path() const
{
    return _key.empty() && _index != std::string::npos ? indexed(*_parentPath, _index) : joined(*_parentPath, _key);
}

void JsonValueReader::fail(JsonProblem problem, JsonExpected expected) const
{
    // The path is put together only when needed, so successful scalar reads build no path string.
    const std::string where = path();
    raise(*_rules, JsonFailure{where, problem, expected, {}});
}

// For checks made by the caller after a successful read; it throws directly and does not go
// through the handler in the rules.
void JsonValueReader::failHere(std::string_view detail) const
{
    throw FormatError(path() + ": " + std::string(detail));
}

std::string_view JsonValueReader::string(const JsonTextRule &rule) const
{
    if (isAbsent())
        fail(JsonProblem::missing, JsonExpected::string);
    // Checked apart from the rule because jsonString answers null for both, and the two need
    // different problems.
    if (!_value->is_string())
        fail(JsonProblem::wrongKind, JsonExpected::string);
    const std::string *text = jsonString(*_value, rule);
    if (!text)
        fail(JsonProblem::outOfRange, JsonExpected::string);
    // A view into the Json value, not a copy; it must not be kept longer than the document.
    return *text;
}

QString JsonValueReader::text(const JsonTextRule &rule) const
{
    return utf16::fromUtf8(string(rule));
}

std::int64_t JsonValueReader::integer(std::int64_t minimum, std::int64_t maximum) const
{
    if (isAbsent())
        fail(JsonProblem::missing, JsonExpected::integer);
    if (const auto number = jsonInteger(*_value, minimum, maximum, _rules->integers))
        return *number;
    // A number of an accepted form outside the range, or a value that is no integer at all.
    bool acceptedForm = _value->is_number_integer();
    // Sorts out why the conversion failed. Under wholeReal, 3.5 is the wrong kind while 1e300,
    // which is whole, is out of range; under integerOnly even 3.0 is the wrong kind.
    if (_value->is_number_float() && _rules->integers != JsonIntegerForm::integerOnly) {
        const double real = _value->get<double>();
        acceptedForm = std::isfinite(real) && (_rules->integers != JsonIntegerForm::wholeReal || real == std::trunc(real));
    }
    fail(acceptedForm ? JsonProblem::outOfRange : JsonProblem::wrongKind, JsonExpected::integer);
}

double JsonValueReader::number() const
{
    if (isAbsent())
        fail(JsonProblem::missing, JsonExpected::number);
    // An infinite or NaN value is reported as the wrong kind, matching the expected text "a finite
    // number".
    const auto number = jsonFiniteNumber(*_value);
    if (!number)
        fail(JsonProblem::wrongKind, JsonExpected::number);
    return *number;
}

double JsonValueReader::number(double minimum, double maximum) const
{
    const double value = number();
    // Both bounds are inclusive.
    if (!(value >= minimum && value <= maximum))
        fail(JsonProblem::outOfRange, JsonExpected::number);
    return value;
}

bool JsonValueReader::boolean() const
{
    if (isAbsent())
        fail(JsonProblem::missing, JsonExpected::boolean);
    if (!_value->is_boolean())
        fail(JsonProblem::wrongKind, JsonExpected::boolean);
    return _value->get<bool>();
}

JsonObjectReader JsonValueReader::object() const
{
    if (isAbsent())
        fail(JsonProblem::missing, JsonExpected::object);
    // The reader's constructor reports a value of another kind, so only absence is tested here.
    return JsonObjectReader(*_value, path(), *_rules);
}

JsonArrayReader JsonValueReader::array(std::size_t maximumSize) const
{
    if (isAbsent())
        fail(JsonProblem::missing, JsonExpected::array);
    return JsonArrayReader(*_value, path(), *_rules, maximumSize);
}

// Like the other optional getters, gives none only for a missing or null value. A value that is
// present but wrong still fails as in the required getter.
std::optional<std::string_view> JsonValueReader::optionalString(const JsonTextRule &rule) const
{
    if (isAbsent())
        return std::nullopt;
    return string(rule);
}

std::optional<QString> JsonValueReader::optionalText(const JsonTextRule &rule) const
{
    if (isAbsent())
        return std::nullopt;
    return text(rule);
}

std::optional<std::int64_t> JsonValueReader::optionalInteger(std::int64_t minimum, std::int64_t maximum) const
{
    if (isAbsent())
        return std::nullopt;
    return integer(minimum, maximum);
}

std::optional<double> JsonValueReader::optionalNumber() const
{
    if (isAbsent())
        return std::nullopt;
    return number();
}

std::optional<double> JsonValueReader::optionalNumber(double minimum, double maximum) const
{
    if (isAbsent())
        return std::nullopt;
    return number(minimum, maximum);
}

std::optional<bool> JsonValueReader::optionalBoolean() const
{
    if (isAbsent())
        return std::nullopt;
    return boolean();
}

std::optional<JsonObjectReader> JsonValueReader::optionalObject() const
{
    if (isAbsent())
        return std::nullopt;
    return object();
}

std::optional<JsonArrayReader> JsonValueReader::optionalArray(std::size_t maximumSize) const
{
    if (isAbsent())
        return std::nullopt;
    return array(maximumSize);
}

// --- JsonObjectReader

JsonObjectReader::JsonObjectReader(const Json &value, std::string path, const JsonReadRules &rules)
    : _object(&value), _path(std::move(path)), _rules(&rules)
{
    // Null is reported as missing rather than as the wrong kind, in line with isAbsent. After
    // construction the other methods can rely on having an object.
    if (!value.is_object())
        raise(rules, JsonFailure{_path, value.is_null() ? JsonProblem::missing : JsonProblem::wrongKind,
                                 JsonExpected::object, {}});
}

std::string JsonObjectReader::pathOf(std::string_view key) const
{
    return joined(_path, key);
}

bool JsonObjectReader::has(std::string_view key) const
{
    // True even when the member is null, unlike a test through isAbsent.
    return jsonMember(*_object, key) != nullptr;
}

std::size_t JsonObjectReader::size() const
{
    return _object->size();
}

JsonValueReader JsonObjectReader::field(std::string_view key) const &
{
    // An absent key is no error yet: the value reader holds a null pointer, and the getter called
    // on it decides. It also points at this reader's _path, so it must not outlive this reader.
    return JsonValueReader(jsonMember(*_object, key), _path, key, std::string::npos, *_rules);
}

void JsonObjectReader::rejectUnknownKeys(std::initializer_list<std::string_view> known) const
{
    // The explicit span selects the other overload, which does the work.
    rejectUnknownKeys(std::span<const std::string_view>(known.begin(), known.size()));
}

void JsonObjectReader::rejectUnknownKeys(std::span<const std::string_view> known) const
{
    for (const auto &member : _object->get_ref<const Json::object_t &>()) {
        bool isKnown = false;
        for (const std::string_view key : known) {
            if (member.first == key) {
                isKnown = true;
                break;
            }
        }
        // Stops at the first unknown key in the object's own order, so one call reports a single
        // key.
        if (!isKnown)
            raise(*_rules, JsonFailure{_path, JsonProblem::unknownKey, JsonExpected::object, member.first});
    }
}

// Throws the message as given, without adding the path; failAt puts the member's path in front.
void JsonObjectReader::fail(const std::string &message) const
{
    throw FormatError(message);
}

void JsonObjectReader::failAt(std::string_view key, std::string_view detail) const
{
    throw FormatError(pathOf(key) + ": " + std::string(detail));
}

// --- JsonArrayReader

JsonArrayReader::JsonArrayReader(const Json &value, std::string path, const JsonReadRules &rules,
                                 std::size_t maximumSize)
    : _array(&value), _path(std::move(path)), _rules(&rules)
{
    if (!value.is_array())
        raise(rules, JsonFailure{_path, value.is_null() ? JsonProblem::missing : JsonProblem::wrongKind,
                                 JsonExpected::array, {}});
    // Refused before any element is read; exactly maximumSize elements are allowed.
    if (value.size() > maximumSize)
        raise(rules, JsonFailure{_path, JsonProblem::outOfRange, JsonExpected::array, {}});
}

std::string JsonArrayReader::pathOf(std::size_t index) const
{
    return indexed(_path, index);
}

std::size_t JsonArrayReader::size() const
{
    return _array->size();
}

JsonValueReader JsonArrayReader::at(std::size_t index) const &
{
    // The index is not checked here, so it must be below size(). As with field, the result points
    // at this reader's _path.
    return JsonValueReader(&(*_array)[index], _path, {}, index, *_rules);
}

void JsonArrayReader::fail(const std::string &message) const
{
    throw FormatError(message);
}

// Element 2 of "items" gives "items[2]: " followed by the detail.
void JsonArrayReader::failAt(std::size_t index, std::string_view detail) const
{
    throw FormatError(pathOf(index) + ": " + std::string(detail));
}
