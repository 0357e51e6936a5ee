/*
 * Supplies the small checked readers from which the projection decoder is built. Each reader takes
 * a possibly null pointer from field() and a Path naming the place, so a missing member and a
 * wrong one fail in the same way. The predicates report by bool, while the other readers throw
 * through invalid(), which turns the Path into the error message. References and text views that
 * they return point into the Json being read and do not outlive it.
 */
#include "features/island_scene_model/domain/scene_world/scene_world_readers_p.h"

#include "shared/errors/format_error.h"
#include "shared/json/json_reader.h"

#include <cmath>

namespace scene_world_detail {

// Writes the ancestors first, so the outermost name leads: "chunks", then index 5, then ".data"
// gives chunks[5].data. Parents are reached by pointer and must still be alive at this moment.
void Path::appendTo(std::string &out) const
{
    if (_parent) {
        _parent->appendTo(out);
    }
    // A negative index marks a text node; zero is a real index and prints as [0].
    if (_index >= 0) {
        out += '[';
        out += std::to_string(_index);
        out += ']';
    } else {
        out += _text;
    }
}

// Called when an error is raised, so valid input does not pay for building the text.
std::string Path::str() const
{
    std::string out;
    appendTo(out);
    return out;
}

void invalid(const Path &path)
{
    throw FormatError("Invalid Scene World " + path.str() + ".");
}

// The suffix is appended as it stands, so it must bring its own leading space: " keys" on grid
// gives "Invalid Scene World grid keys."
void invalid(const Path &path, const char *suffix)
{
    throw FormatError("Invalid Scene World " + path.str() + suffix + ".");
}

void bindingInvalid(const std::string &detail)
{
    throw FormatError("Invalid Scene World projection: " + detail + ".");
}

// Null stands for a missing member, which the readers below accept as input and reject with their
// own error.
const Json *field(const Json &object, std::string_view key)
{
    return jsonMember(object, key);
}

const Json &map(const Json *value, const Path &path)
{
    if (!value || !value->is_object()) {
        invalid(path);
    }
    return *value;
}

// The maximum is inclusive and an empty array passes, so callers that need a minimum check it
// themselves.
const Json &list(const Json *value, const Path &path, std::size_t maximum)
{
    if (!value || !value->is_array() || value->size() > maximum) {
        invalid(path);
    }
    return *value;
}

bool contains(std::span<const std::string_view> set, std::string_view text)
{
    for (const auto &member : set) {
        if (member == text) {
            return true;
        }
    }
    return false;
}

bool hasKeysWithin(const Json &object, std::span<const std::string_view> keys)
{
    for (const auto &member : object.get_ref<const Json::object_t &>()) {
        if (!contains(keys, member.first)) {
            return false;
        }
    }
    return true;
}

void exactKeys(const Json &object, std::span<const std::string_view> keys, const Path &path)
{
    // Object keys are unique, so equal sizes plus inclusion make the sets equal.
    if (object.size() != keys.size() || !hasKeysWithin(object, keys)) {
        invalid(path, " keys");
    }
}

void exactKeys(const Json &object, std::initializer_list<std::string_view> keys, const Path &path)
{
    // The span borrows the initializer list's array, which lives until the caller's full
    // expression ends and so covers this call.
    exactKeys(object, std::span<const std::string_view>(keys.begin(), keys.size()), path);
}

bool isStrictString(const Json *value, int maximum)
{
    return value && jsonString(*value, JsonTextRule::strict(maximum));
}

// The view points into the Json value, so that value must stay alive and unchanged while the view
// is in use.
std::string_view string(const Json *value, const Path &path, int maximum)
{
    if (!isStrictString(value, maximum)) {
        invalid(path);
    }
    return value->get_ref<const std::string &>();
}

std::string_view enumText(const Json *value, std::span<const std::string_view> allowed, const Path &path)
{
    const std::string_view text = string(value, path);
    if (!contains(allowed, text)) {
        invalid(path);
    }
    return text;
}

bool isIntegerIn(const Json *value, std::int64_t minimum, std::int64_t maximum)
{
    return value && jsonInteger(*value, minimum, maximum);
}

std::int64_t integer(const Json *value, std::int64_t minimum, std::int64_t maximum, const Path &path)
{
    const auto number = value ? jsonInteger(*value, minimum, maximum) : std::nullopt;
    if (!number) {
        invalid(path);
    }
    return *number;
}

// Leaves out untouched on failure, so the result must be tested before out is read.
bool finiteNumber(const Json *value, double &out)
{
    const auto number = value ? jsonFiniteNumber(*value) : std::nullopt;
    if (number) {
        out = *number;
    }
    return number.has_value();
}

bool numericallyEquals(const Json *value, double expected)
{
    double number = 0;
    // Exact comparison is enough here, as the expected values in use, such as 64 and 0.5, have
    // exact doubles.
    return finiteNumber(value, number) && number == expected;
}

bool textEquals(const Json *value, std::string_view expected)
{
    return value && jsonTextEquals(*value, expected);
}

bool isElevation(const Json *value)
{
    double number = 0;
    if (!finiteNumber(value, number) || number < 0 || number > 12) {
        return false;
    }
    // Dividing by 0.5 only doubles the number, so no rounding creeps in: 2.5 gives 5 and passes,
    // while 2.3 gives about 4.6, differs from its rounded 5 and fails.
    const double halves = number / 0.5;
    return halves == std::round(halves);
}

double elevation(const Json *value, const Path &path)
{
    if (!isElevation(value)) {
        invalid(path);
    }
    return value->get<double>();
}

bool isHex64(std::string_view text)
{
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

SceneWorldPoint readPoint(const Json *value, const Path &path)
{
    const Json &object = map(value, path);
    exactKeys(object, {"x", "z"}, path);
    SceneWorldPoint point;
    // The range matches the 64-cell grid side and makes the narrowing to int lossless.
    point.x = static_cast<int>(integer(field(object, "x"), 0, 63, Path(path, ".x")));
    point.z = static_cast<int>(integer(field(object, "z"), 0, 63, Path(path, ".z")));
    return point;
}

// The elevation must be present and valid, but only x and z are returned.
SceneWorldGridPoint readGridPoint(const Json *value, const Path &path)
{
    const Json &object = map(value, path);
    exactKeys(object, {"x", "z", "elevation"}, path);
    SceneWorldGridPoint point;
    point.x = static_cast<int>(integer(field(object, "x"), 0, 63, Path(path, ".x")));
    point.z = static_cast<int>(integer(field(object, "z"), 0, 63, Path(path, ".z")));
    (void)elevation(field(object, "elevation"), Path(path, ".elevation"));
    return point;
}

void readFootprint(const Json *value, const Path &path, const SceneWorldKind &kind, std::string_view facing)
{
    const Json &object = map(value, path);
    exactKeys(object, {"width", "height"}, path);
    const auto width = integer(field(object, "width"), 1, 8, Path(path, ".width"));
    const auto height = integer(field(object, "height"), 1, 8, Path(path, ".height"));
    // The size is dictated by the kind, so the input can only repeat it; the range 1 to 8 merely
    // gives a more precise error first.
    if (width != kind.width || height != kind.height) {
        invalid(path, " contract");
    }
    // Applies to non-square footprints only: 2 by 1 facing EAST is refused, while 2 by 2 facing
    // EAST passes.
    if (width != height && (facing == "EAST" || facing == "WEST")) {
        invalid(path, " orientation");
    }
}

} // namespace scene_world_detail
