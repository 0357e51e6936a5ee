/*
 * The single-value readers turn one JSON value into an optional, and the required readers run them
 * over alternative keys until one succeeds. Objects, integers and dates are delegated to the
 * shared wire readers, while text, lists and pairs are handled here. The list and pair readers are
 * lenient and turn their members into text through asText.
 */
#include "features/media/data/media_json_readers.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

namespace media_json {

namespace {

// Puts the slash only between keys, so {"id", "assetId"} becomes "id/assetId" in the error
// messages.
std::string joined(Keys keys)
{
    std::string text;
    for (const std::string_view key : keys) {
        if (!text.empty()) {
            text += '/';
        }
        text += key;
    }
    return text;
}

QString asText(const Json &value)
{
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // Other values become their JSON form: 5 gives "5" and true gives "true".
    return QString::fromStdString(value.dump());
}

} // namespace

const Json &asMap(const Json &value)
{
    return wire::asMap(value);
}

const Json *optionalMap(const Json &value)
{
    return wire::optionalMap(value);
}

QString requiredString(const Json &map, Keys keys)
{
    for (const std::string_view key : keys) {
        // A key whose value is rejected does not end the search: with "  " under the first key and
        // " x " under the second, the result is "x".
        if (std::optional<QString> text = nullableString(wire::field(map, key))) {
            return *text;
        }
    }
    throw FormatError("Missing required string: " + joined(keys));
}

qint64 requiredInt(const Json &map, Keys keys)
{
    for (const std::string_view key : keys) {
        if (std::optional<qint64> number = optionalInt(wire::field(map, key))) {
            return *number;
        }
    }
    throw FormatError("Missing required int: " + joined(keys));
}

QDateTime requiredDateTime(const Json &map, Keys keys)
{
    for (const std::string_view key : keys) {
        if (std::optional<QDateTime> time = optionalDateTime(wire::field(map, key))) {
            return *time;
        }
    }
    throw FormatError("Missing required date: " + joined(keys));
}

std::optional<QString> nullableString(const Json &value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<qint64> optionalInt(const Json &value)
{
    return wire::optionalInt(value);
}

std::optional<QDateTime> optionalDateTime(const Json &value)
{
    return wire::optionalDateTime(value);
}

QStringList optionalStringList(const Json &value)
{
    QStringList list;
    if (!value.is_array()) {
        return list;
    }
    for (const Json &element : value) {
        // asText does not trim, so [null, "", 5, " "] yields "5" and " ", whereas nullableString
        // would reject the blank one.
        QString text = asText(element);
        if (!text.isEmpty()) {
            list.append(std::move(text));
        }
    }
    return list;
}

QList<std::pair<QString, QString>> optionalStringMap(const Json &value)
{
    QList<std::pair<QString, QString>> map;
    if (!value.is_object()) {
        return map;
    }
    for (const auto &[key, member] : value.items()) {
        // Unlike the list reader, this keeps members with empty text, so a name is not lost when
        // its value is null.
        map.append({QString::fromStdString(key), asText(member)});
    }
    return map;
}

} // namespace media_json
