/*
 * Checks single JSON values and objects for the world-edit decoders. The functions returning bool
 * take a possibly null pointer, as member returns it, and answer false for null. requireExactKeys
 * and labelledInteger throw FormatError through fail instead.
 */
#include "features/island_scene_model/world_edit/scene_world_edit_readers_p.h"

#include "shared/errors/format_error.h"
#include "shared/json/json_reader.h"

#include <QString>

#include <algorithm>

namespace world_edit_detail {

void fail(const std::string &message)
{
    throw FormatError(message);
}

std::string labelMessage(std::string_view label)
{
    return "Invalid " + std::string(label) + ".";
}

std::string fieldsMessage(std::string_view label)
{
    return "Invalid " + std::string(label) + " fields.";
}

const Json *member(const Json &object, std::string_view key)
{
    return jsonMember(object, key);
}

// Equal counts plus every expected key present leave no room for an extra one, provided keys holds
// no duplicates. Key order is ignored.
void requireExactKeys(const Json &object, std::span<const std::string_view> keys, std::string_view label)
{
    bool exact = object.size() == keys.size();
    for (std::size_t i = 0; exact && i < keys.size(); ++i)
        exact = object.contains(keys[i]);
    if (!exact)
        fail(fieldsMessage(label));
}

bool isIntegerIn(const Json *value, std::int64_t minimum, std::int64_t maximum)
{
    return value && jsonInteger(*value, minimum, maximum).has_value();
}

// Missing, non-integer and out-of-range values all give the same message, which names the key but
// not the cause.
std::int64_t labelledInteger(const Json &object, std::string_view key, std::int64_t minimum, std::int64_t maximum)
{
    const Json *value = member(object, key);
    const auto number = value ? jsonInteger(*value, minimum, maximum) : std::nullopt;
    if (!number)
        fail(labelMessage(key));
    return *number;
}

bool textEquals(const Json *value, std::string_view expected)
{
    return value && jsonTextEquals(*value, expected);
}

bool oneOf(const Json *value, std::span<const std::string_view> allowed)
{
    return value && value->is_string() &&
           std::ranges::find(allowed, std::string_view(value->get_ref<const std::string &>())) != allowed.end();
}

bool isPlainText(const Json *value, int minimum, int maximum)
{
    if (!value || !value->is_string())
        return false;
    const std::string &bytes = value->get_ref<const std::string &>();
    // The cast matters where char is signed: the bytes of multi-byte UTF-8 text would be negative
    // and count as below 0x20.
    if (std::ranges::any_of(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return false;
    // The limits count UTF-16 units, not bytes: a character such as 编 is three bytes but one unit.
    const qsizetype units = QString::fromStdString(bytes).size();
    return units >= minimum && units <= maximum;
}

} // namespace world_edit_detail
