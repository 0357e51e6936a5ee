#pragma once

#include "shared/json/json_fwd.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The strict reader every decoder uses. A reader is positioned at a path, so a failure names the
// field it is about: FormatError "objects[3].anchors.entrance: expected a string".
//
//   const Json root = parseJson(text);                        // shared/json/json_parse.h
//   JsonObjectReader island(root, "island");                  // "island: expected an object"
//   island.rejectUnknownKeys({"id", "name", "capacity", "members"});
//   const QString id = island.field("id").text();             // "island.id: missing"
//   const auto capacity = island.field("capacity").optionalInteger(1, 500);
//   const JsonArrayReader members = island.field("members").array();
//   for (std::size_t i = 0; i < members.size(); ++i) {
//       const JsonObjectReader member = members.at(i).object(); // "island.members[2]: ..."
//       ...
//   }
//   if (id.startsWith(u'_'))
//       island.fail("Island ids never start with an underscore."); // a fixed message, no path
//
// Required readers refuse an absent key and null alike ("missing"); optional readers give none for
// both. Integers are read from both of nlohmann's integer kinds (a non-negative number parsed from
// text is unsigned, a C++ literal is signed) and always checked against the range. A decoder whose
// messages are fixed word for word passes JsonReadRules with its own failure handler.
//
// Readers borrow: the Json value must outlive every reader over it, and a JsonValueReader (what
// field() and at() give) must not outlive the reader that made it. Object and array readers own
// their path, so they may be returned from helper functions.

enum class JsonExpected {
    string,
    integer,
    number, // finite, of either kind
    boolean,
    object,
    array,
};

enum class JsonProblem {
    missing,     // absent or null where a value is required
    wrongKind,   // a value of another JSON kind (a real where an integer is required, ...)
    outOfRange,  // the right kind but outside the allowed range, length or size
    unknownKey,  // a key the object may not hold
};

// What a failure handler is told. `path` names the value ("objects[3].anchors"); for an unknown
// key it names the object and `key` is the key.
struct JsonFailure {
    std::string_view path;
    JsonProblem problem;
    JsonExpected expected = JsonExpected::object;
    std::string_view key;
};

// The default text: "<path>: missing", "<path>: expected an integer", "<path>: out of range",
// "<path>.<key>: unknown key".
[[nodiscard]] std::string describeJsonFailure(const JsonFailure &failure);

// How reals are taken where an integer is required.
enum class JsonIntegerForm {
    integerOnly,   // only JSON integers: 2.0 is refused
    wholeReal,     // integers and reals without a fraction: 2.0 is 2, 2.5 is refused
    truncatedReal, // any number, cut toward zero: 2.7 is 2
    roundedReal,   // any number, rounded half away from zero: 2.5 is 3
};

struct JsonReadRules {
    // Throws the decoder's own exception for a broken rule. Null: FormatError with
    // describeJsonFailure. A handler that returns is treated as null.
    void (*fail)(const JsonFailure &failure) = nullptr;
    JsonIntegerForm integers = JsonIntegerForm::integerOnly;
};

inline constexpr JsonReadRules defaultJsonReadRules{};

// What a string must be beyond being a JSON string. Lengths count UTF-16 code units.
struct JsonTextRule {
    std::int64_t minimumUnits = 0;
    std::int64_t maximumUnits = std::numeric_limits<std::int64_t>::max();
    bool refuseBlank = false;      // nothing but white space (an empty string is blank)
    bool refuseControl = false;    // U+0000 ... U+001F anywhere
    bool refuseOuterSpace = false; // white space first or last
    bool requireValidUtf8 = false; // values built in C++ may hold any bytes; parsed text never does

    // 1 ... maximum units, no control characters, no outer white space, valid UTF-8.
    [[nodiscard]] static constexpr JsonTextRule strict(std::int64_t maximum)
    {
        return {1, maximum, true, true, true, true};
    }
    [[nodiscard]] static constexpr JsonTextRule nonBlank()
    {
        return {0, std::numeric_limits<std::int64_t>::max(), true};
    }
};

// Plain checks on one value, for decoders that walk values themselves. None (or null) when the
// value is not of the kind or outside the range; nothing throws.
[[nodiscard]] const Json *jsonMember(const Json &object, std::string_view key); // null unless an object holding key
[[nodiscard]] std::optional<std::int64_t> jsonInteger(
    const Json &value, std::int64_t minimum = std::numeric_limits<std::int64_t>::min(),
    std::int64_t maximum = std::numeric_limits<std::int64_t>::max(),
    JsonIntegerForm form = JsonIntegerForm::integerOnly);
[[nodiscard]] std::optional<double> jsonFiniteNumber(const Json &value);
[[nodiscard]] std::optional<bool> jsonBoolean(const Json &value);
[[nodiscard]] const std::string *jsonString(const Json &value, const JsonTextRule &rule = {});
[[nodiscard]] bool jsonTextEquals(const Json &value, std::string_view text);

class JsonObjectReader;
class JsonArrayReader;

// One value at a path, possibly absent. Made by JsonObjectReader::field and JsonArrayReader::at.
class JsonValueReader {
public:
    [[nodiscard]] bool isAbsent() const; // absent or null
    [[nodiscard]] bool isPresent() const { return !isAbsent(); }
    [[nodiscard]] const Json *raw() const { return _value; } // null when absent
    [[nodiscard]] std::string path() const;

    [[nodiscard]] std::string_view string(const JsonTextRule &rule = {}) const; // UTF-8, borrowed
    [[nodiscard]] QString text(const JsonTextRule &rule = {}) const;
    [[nodiscard]] std::int64_t integer(std::int64_t minimum = std::numeric_limits<std::int64_t>::min(),
                                       std::int64_t maximum = std::numeric_limits<std::int64_t>::max()) const;
    [[nodiscard]] double number() const;
    [[nodiscard]] double number(double minimum, double maximum) const;
    [[nodiscard]] bool boolean() const;
    [[nodiscard]] JsonObjectReader object() const;
    [[nodiscard]] JsonArrayReader array(std::size_t maximumSize = std::numeric_limits<std::size_t>::max()) const;

    // None for absent and null; a present value of another kind still fails.
    [[nodiscard]] std::optional<std::string_view> optionalString(const JsonTextRule &rule = {}) const;
    [[nodiscard]] std::optional<QString> optionalText(const JsonTextRule &rule = {}) const;
    [[nodiscard]] std::optional<std::int64_t> optionalInteger(
        std::int64_t minimum = std::numeric_limits<std::int64_t>::min(),
        std::int64_t maximum = std::numeric_limits<std::int64_t>::max()) const;
    [[nodiscard]] std::optional<double> optionalNumber() const;
    [[nodiscard]] std::optional<double> optionalNumber(double minimum, double maximum) const;
    [[nodiscard]] std::optional<bool> optionalBoolean() const;
    [[nodiscard]] std::optional<JsonObjectReader> optionalObject() const;
    [[nodiscard]] std::optional<JsonArrayReader> optionalArray(
        std::size_t maximumSize = std::numeric_limits<std::size_t>::max()) const;

    // Fails through the rules' handler as if the value broke a rule of kind `expected`.
    [[noreturn]] void fail(JsonProblem problem, JsonExpected expected) const;
    // FormatError "<path>: <detail>".
    [[noreturn]] void failHere(std::string_view detail) const;

private:
    friend class JsonObjectReader;
    friend class JsonArrayReader;
    JsonValueReader(const Json *value, const std::string &parentPath, std::string_view key,
                    std::size_t index, const JsonReadRules &rules);

    const Json *_value;
    const std::string *_parentPath;
    std::string_view _key; // empty: the value is the element `_index` of an array
    std::size_t _index;
    const JsonReadRules *_rules;
};

class JsonObjectReader {
public:
    // Fails (expected: object) unless value is a JSON object. `path` names it in failures: the
    // root's name ("island") or empty, so that member paths start at the key ("members[2]").
    explicit JsonObjectReader(const Json &value, std::string path = {},
                              const JsonReadRules &rules = defaultJsonReadRules);

    [[nodiscard]] const std::string &path() const { return _path; }
    [[nodiscard]] std::string pathOf(std::string_view key) const;
    [[nodiscard]] const Json &json() const { return *_object; }
    [[nodiscard]] const JsonReadRules &rules() const { return *_rules; }
    [[nodiscard]] bool has(std::string_view key) const; // present, null included
    [[nodiscard]] std::size_t size() const;

    // The member under key, possibly absent. Not on a temporary reader: the value reader borrows
    // this reader's path.
    [[nodiscard]] JsonValueReader field(std::string_view key) const &;
    JsonValueReader field(std::string_view key) const && = delete;

    // Fails (unknownKey) at the first key, in the object's order, that is not in `known`.
    void rejectUnknownKeys(std::initializer_list<std::string_view> known) const;
    void rejectUnknownKeys(std::span<const std::string_view> known) const;

    // FormatError with exactly `message`; FormatError "<path>.<key>: <detail>".
    [[noreturn]] void fail(const std::string &message) const;
    [[noreturn]] void failAt(std::string_view key, std::string_view detail) const;

private:
    const Json *_object;
    std::string _path;
    const JsonReadRules *_rules;
};

class JsonArrayReader {
public:
    // Fails (expected: array) unless value is a JSON array, (outOfRange) when it holds more than
    // maximumSize elements.
    explicit JsonArrayReader(const Json &value, std::string path = {},
                             const JsonReadRules &rules = defaultJsonReadRules,
                             std::size_t maximumSize = std::numeric_limits<std::size_t>::max());

    [[nodiscard]] const std::string &path() const { return _path; }
    [[nodiscard]] std::string pathOf(std::size_t index) const;
    [[nodiscard]] const Json &json() const { return *_array; }
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const { return size() == 0; }

    // The element at index (< size()).
    [[nodiscard]] JsonValueReader at(std::size_t index) const &;
    JsonValueReader at(std::size_t index) const && = delete;

    [[noreturn]] void fail(const std::string &message) const;
    [[noreturn]] void failAt(std::size_t index, std::string_view detail) const;

private:
    const Json *_array;
    std::string _path;
    const JsonReadRules *_rules;
};
