#pragma once

#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Strict readers of the scene-patch wire objects. Each failure is a FormatError whose English
// message names the path it read ("patches[0].status must be a string.").
namespace scene_patch_json {

[[nodiscard]] QString readString(const Json &map, const std::string &key);
// A non-empty string; anything else gives none.
[[nodiscard]] std::optional<QString> readOptionalString(const Json &map, const std::string &key);
// 0 to 2147483647 with no fractional part (3.0 reads as 3).
[[nodiscard]] std::int32_t readInt(const Json &map, const std::string &key);
[[nodiscard]] QDateTime readDateTime(const Json &map, const std::string &key);
// "valid".
[[nodiscard]] bool readBool(const Json &map);
[[nodiscard]] Json readObject(const Json &map, const std::string &key);
// "preview": null or absent gives none.
[[nodiscard]] std::optional<Json> readOptionalObject(const Json &map);
[[nodiscard]] QList<Json> readObjectList(const Json &map, const std::string &key);
[[nodiscard]] QStringList readStringList(const Json &map, const std::string &key);

// readObjectList, then `decode` on each element, its failures prefixed with key[i].
template <typename T>
QList<T> readTypedObjectList(const Json &map, const std::string &key, const std::function<T(const Json &)> &decode);

// Runs `read`, prefixing the message of its format error with `prefix`.
void prefixed(const std::string &prefix, const std::function<void()> &read);

} // namespace scene_patch_json

template <typename T>
QList<T> scene_patch_json::readTypedObjectList(const Json &map, const std::string &key,
                                               const std::function<T(const Json &)> &decode)
{
    const QList<Json> objects = readObjectList(map, key);
    QList<T> out;
    out.reserve(objects.size());
    for (qsizetype i = 0; i < objects.size(); ++i)
        prefixed(key + '[' + std::to_string(i) + "].", [&] { out.append(decode(objects[i])); });
    return out;
}
