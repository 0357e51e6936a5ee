/*
 * Decodes saved scene versions and save requests from JSON, refusing whatever does not fit
 * exactly. Each object first passes strictMap, which fixes its set of keys, and then its fields go
 * through the small readers for identifiers and dates. Some fields are checked and then dropped
 * because the result has no place for them. The list decoders apply the single-object decoders to
 * each element under a size limit, and a FormatError from any step ends the whole decode.
 */
#include "features/island_scene/scene_patches/domain/island_scene_authoring_models.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace {

// A JSON object with exactly `keys` (null values count as present).
const Json &strictMap(const Json &value, std::initializer_list<std::string_view> keys)
{
    if (!value.is_object())
        throw FormatError("Invalid scene authoring data.");
    // Equal size plus the membership test below proves an exact match, as object keys are unique
    // and the listed keys are distinct. With four keys expected, three fail here, while four with
    // one misspelled fail in the loop.
    if (value.size() != keys.size())
        throw FormatError("Invalid scene authoring fields.");
    for (const auto &entry : value.items()) {
        if (std::find(keys.begin(), keys.end(), std::string_view(entry.key())) == keys.end())
            throw FormatError("Invalid scene authoring fields.");
    }
    // This is the caller's own object, not a copy, so it must not outlive `value`. Callers index
    // it with const lookups, which do not check for a missing key and so rely on the tests above.
    return value;
}

// 1 to 128 code units, each a letter, a digit, "_" or "-".
QString identifier(const Json &value)
{
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        // The size is in bytes, which equals characters here because only ASCII passes: 128
        // letters are accepted, 129 are not, and UTF-8 multibyte text fails the character test.
        const bool shaped = !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        });
        if (shaped)
            return QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
    throw FormatError("Invalid scene authoring identifier.");
}

// Text with an offset is converted, so "2024-01-01T02:00:00+02:00" becomes midnight UTC. A
// non-string, null included, and unparsable text end in the same error.
QDateTime date(const Json &value)
{
    if (value.is_string()) {
        if (auto parsed = wire::parseIsoDateTime(value.get_ref<const std::string &>()))
            return parsed->toUTC();
    }
    throw FormatError("Invalid scene date.");
}

template <typename T>
QList<T> listOf(const Json &value, qsizetype limit, const char *message, T (*decode)(const Json &))
{
    // The limit is inclusive and tested before any element is decoded: with a limit of 5, five
    // entries pass and six fail.
    if (!value.is_array() || qsizetype(value.size()) > limit)
        throw FormatError(message);
    QList<T> out;
    out.reserve(qsizetype(value.size()));
    for (const Json &element : value)
        out.append(decode(element));
    return out;
}

} // namespace

IslandSceneSavedVersion decodeIslandSceneSavedVersion(const Json &value)
{
    const Json &object = strictMap(value, {"id", "sceneVersionId", "title", "createdAt"});
    IslandSceneSavedVersion version;
    const Json &title = object["title"];
    if (!title.is_string())
        throw FormatError("Invalid saved scene title.");
    version.title = QString::fromStdString(title.get<std::string>());
    // QString::size() counts UTF-16 units, so an emoji outside the basic plane would count twice.
    // Counted as code points, 120 such emoji pass although size() is 240.
    const qsizetype codePoints = version.title.toUcs4().size();
    if (codePoints < 1 || codePoints > 120)
        throw FormatError("Invalid saved scene title.");
    // Both ids must be well formed, but only this one is kept.
    version.id = identifier(object["id"]);
    (void)identifier(object["sceneVersionId"]);
    version.createdAt = date(object["createdAt"]);
    return version;
}

QList<IslandSceneSavedVersion> decodeIslandSceneSavedVersions(const Json &value)
{
    return listOf(value, kIslandSceneSavedVersionLimit, "Invalid saved scene versions.", &decodeIslandSceneSavedVersion);
}

IslandSceneSavedVersionRequest decodeIslandSceneSavedVersionRequest(const Json &value)
{
    // The two decision fields must be present, yet their values are not looked at, so null is
    // fine.
    const Json &object = strictMap(value, {"id", "sceneVersionId", "requestedByUserId", "status", "decidedByUserId",
                                           "decidedAt", "createdAt"});
    IslandSceneSavedVersionRequest request;
    const Json &status = object["status"];
    // A non-string status turns into text that matches no branch and so reaches the same error;
    // the comparison is case-sensitive.
    const std::string text = status.is_string() ? status.get<std::string>() : std::string();
    if (text == "PENDING")
        request.status = IslandSceneSavedVersionRequestStatus::pending;
    else if (text == "APPROVED")
        request.status = IslandSceneSavedVersionRequestStatus::approved;
    else if (text == "REJECTED")
        request.status = IslandSceneSavedVersionRequestStatus::rejected;
    else if (text == "CANCELED")
        request.status = IslandSceneSavedVersionRequestStatus::canceled;
    else
        throw FormatError("Invalid saved-version request status.");
    request.id = identifier(object["id"]);
    request.sceneVersionId = identifier(object["sceneVersionId"]);
    (void)identifier(object["requestedByUserId"]);
    (void)date(object["createdAt"]);
    return request;
}

QList<IslandSceneSavedVersionRequest> decodeIslandSceneSavedVersionRequests(const Json &value)
{
    return listOf(value, kIslandSceneSavedVersionRequestLimit, "Invalid saved-version requests.",
                  &decodeIslandSceneSavedVersionRequest);
}
