#pragma once

#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

// The strict readers of media data, shared with the content-room and voice-bubble decoders. The
// required readers try their keys in order and throw a FormatError naming all of them ("Missing
// required int: sizeBytes"); the others never fail. Text and numbers are never converted into
// each other where a reader wants one of them.
namespace media_json {

using Keys = std::initializer_list<std::string_view>;

// The value when it is a JSON object; FormatError "Expected JSON object." otherwise.
[[nodiscard]] const Json &asMap(const Json &value);
// The object, or nullptr for anything else. Borrows from the argument.
[[nodiscard]] const Json *optionalMap(const Json &value);

// The first key holding text that is not blank, trimmed.
[[nodiscard]] QString requiredString(const Json &map, Keys keys);
// The first key holding an integer, or a real rounded half away from zero (within 64 bits).
[[nodiscard]] qint64 requiredInt(const Json &map, Keys keys);
// The first key holding non-empty text that parses as an ISO-8601 date and time.
[[nodiscard]] QDateTime requiredDateTime(const Json &map, Keys keys);

// Text trimmed; none when not text or blank.
[[nodiscard]] std::optional<QString> nullableString(const Json &value);
// An integer, or a real rounded; none otherwise.
[[nodiscard]] std::optional<qint64> optionalInt(const Json &value);
// Non-empty text that parses as a date and time; none otherwise.
[[nodiscard]] std::optional<QDateTime> optionalDateTime(const Json &value);
// An array's elements as text (null: empty text, other values in their JSON form), empty texts
// dropped; anything but an array gives an empty list.
[[nodiscard]] QStringList optionalStringList(const Json &value);
// An object's members as text pairs in member order (null values: empty text); anything but an
// object gives an empty list.
[[nodiscard]] QList<std::pair<QString, QString>> optionalStringMap(const Json &value);

} // namespace media_json
