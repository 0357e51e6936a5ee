#pragma once

// Strict readers shared by the world-edit decoders (the export and the patch answers). Private to
// this folder.

#include "shared/json/json.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace world_edit_detail {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string &message);
// "Invalid " + label + "."
[[nodiscard]] std::string labelMessage(std::string_view label);
// "Invalid " + label + " fields."
[[nodiscard]] std::string fieldsMessage(std::string_view label);

// The member, or nullptr when absent (object expected).
[[nodiscard]] const Json *member(const Json &object, std::string_view key);
// Fails with the fields message of label unless the object's keys are exactly keys.
void requireExactKeys(const Json &object, std::span<const std::string_view> keys, std::string_view label);
// A JSON integer (never a real number) within minimum..maximum, else the label message of key.
[[nodiscard]] std::int64_t labelledInteger(const Json &object, std::string_view key, std::int64_t minimum,
                                           std::int64_t maximum);
[[nodiscard]] bool isIntegerIn(const Json *value, std::int64_t minimum, std::int64_t maximum);
[[nodiscard]] bool oneOf(const Json *value, std::span<const std::string_view> allowed);
[[nodiscard]] bool textEquals(const Json *value, std::string_view expected);
// Text of minimum..maximum UTF-16 code units without U+0000..U+001F.
[[nodiscard]] bool isPlainText(const Json *value, int minimum, int maximum);

} // namespace world_edit_detail
