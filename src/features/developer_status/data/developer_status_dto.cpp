/*
 * Turns a JSON object into the wire struct and that into the domain value. Decoding stops with a
 * FormatError at the first field that breaks the rules, so no half-filled struct gets out.
 */
#include "features/developer_status/data/developer_status_dto.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"

namespace {

[[noreturn]] void failString(std::string_view key)
{
    throw FormatError("Expected non-empty string at \"" + std::string(key) + "\".");
}

QString requiredString(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    // The type is tested before get_ref(), which would throw the JSON library's own error on a
    // number instead of a FormatError.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string &>().empty()) {
        failString(key);
    }
    return QString::fromStdString(it->get<std::string>());
}

// Absent and null give none; anything else must be a non-empty string.
std::optional<QString> optionalString(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string() || it->get_ref<const std::string &>().empty()) {
        failString(key);
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

DeveloperStatusDto DeveloperStatusDto::fromJson(const Json &data)
{
    if (!data.is_object()) {
        throw FormatError("Expected JSON object.");
    }
    DeveloperStatusDto dto;
    dto.service = requiredString(data, "service");
    dto.status = requiredString(data, "status");
    dto.debugLabel = optionalString(data, "debugLabel");
    dto.serverTimeIso = optionalString(data, "serverTimeIso");
    const auto release = data.find("release");
    // A missing, null or non-object release is skipped, but an object without a valid apiCommit
    // fails the whole decode.
    if (release != data.end() && release->is_object()) {
        dto.release = DeveloperReleaseStatusDto{requiredString(*release, "apiCommit"),
                                                optionalString(*release, "apiBuildTimeIso"),
                                                optionalString(*release, "environment")};
    }
    return dto;
}

DeveloperStatus DeveloperStatusDto::toDomain() const
{
    // The local variable hides the member of the same name, hence this->status. The release starts
    // empty and is filled below only if one was decoded.
    DeveloperStatus status{service, this->status, debugLabel, std::nullopt};
    if (release) {
        status.release = DeveloperReleaseStatus{release->apiCommit};
    }
    return status;
}
