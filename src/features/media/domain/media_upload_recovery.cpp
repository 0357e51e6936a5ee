/*
 * Converts upload records to JSON and back, so that an upload can be stored and picked up again
 * later. Reading is strict: small typed readers fetch a key, check its type and throw a
 * FormatError naming it, so a damaged record is refused instead of being filled with defaults;
 * only the two flags and the kind are lenient. Phases are written by name from one table that both
 * directions use. Since copy() goes through both directions, a field added to the writer alone is
 * lost in every copy.
 */
#include "features/media/domain/media_upload_recovery.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <stdexcept>

namespace {

// Indexed by the numeric value of MediaUploadPhase, so the order must match the enum: transferring
// is 1 and reads entry 1. The names are persisted, and renaming one makes records already stored
// under it unreadable.
constexpr const char *kPhaseNames[] = {"prepared",  "transferring",  "transportCompleted", "verificationPending",
                                       "verified",  "bindingPending", "bound",             "cancelRequested",
                                       "canceled",  "expired"};

// A missing key reads as null, so the callers treat absent and null alike. The result refers into
// the given object or to the static null, so the object must outlive it.
const Json &member(const Json &json, const char *key)
{
    static const Json null;
    const auto found = json.find(key);
    return found == json.end() ? null : *found;
}

QString requiredText(const Json &json, const char *key)
{
    const Json &value = member(json, key);
    if (!value.is_string()) {
        throw FormatError(std::string("Upload recovery ") + key + " must be text.");
    }
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> nullableText(const Json &json, const char *key)
{
    const Json &value = member(json, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        throw FormatError(std::string("Upload recovery ") + key + " must be text or null.");
    }
    return QString::fromStdString(value.get<std::string>());
}

// The JSON library counts unsigned numbers as integers too, so the unsigned case has to come
// first: 9223372036854775808, one above the qint64 maximum, is refused here instead of wrapping to
// a negative value. A fraction such as 1.0 is no integer and throws.
qint64 integer(const Json &value, const char *key)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            throw FormatError(std::string("Upload recovery ") + key + " is out of range.");
        }
        return static_cast<qint64>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    throw FormatError(std::string("Upload recovery ") + key + " must be an integer.");
}

Json nullable(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

} // namespace

QString toString(MediaUploadPhase phase)
{
    return QStringLiteral("MediaUploadPhase.") + mediaUploadPhaseName(phase);
}

QString mediaUploadPhaseName(MediaUploadPhase phase)
{
    return QString::fromLatin1(kPhaseNames[static_cast<int>(phase)]);
}

std::optional<MediaUploadPhase> mediaUploadPhaseFromName(QStringView name)
{
    // The bound is the last enumerator, so a phase declared after expired would not be found until
    // the bound moves.
    for (int i = 0; i <= static_cast<int>(MediaUploadPhase::expired); ++i) {
        if (name == QLatin1String(kPhaseNames[i])) {
            return static_cast<MediaUploadPhase>(i);
        }
    }
    return std::nullopt;
}

Json MediaUploadRecovery::toJson() const
{
    Json json = Json::object();
    json["accountId"] = accountId.toStdString();
    json["intentKey"] = intentKey.toStdString();
    json["scope"] = scope.toStdString();
    json["assetId"] = assetId.toStdString();
    json["fileIdentity"] = fileIdentity.toStdString();
    json["kind"] = mediaAssetKindToWire(kind).toStdString();
    json["mimeType"] = mimeType.toStdString();
    json["sizeBytes"] = sizeBytes;
    json["fileName"] = fileName.toStdString();
    json["durationMs"] = durationMs ? Json(*durationMs) : Json(nullptr);
    json["islandId"] = nullable(islandId);
    json["nativeReference"] = nullable(nativeReference);
    json["ownsNativeReference"] = ownsNativeReference;
    json["sessionId"] = nullable(sessionId);
    json["preparationUnconfirmed"] = preparationUnconfirmed;
    json["phase"] = mediaUploadPhaseName(phase).toStdString();
    // No parts are written as an empty list and not as null, because fromJson accepts nothing but
    // a list.
    json["completedParts"] = completedParts ? *completedParts : Json::array();
    return json;
}

MediaUploadRecovery MediaUploadRecovery::fromJson(const Json &json)
{
    if (!json.is_object()) {
        throw FormatError("Upload recovery must be an object.");
    }
    MediaUploadRecovery record;
    record.accountId = requiredText(json, "accountId");
    record.intentKey = requiredText(json, "intentKey");
    record.scope = requiredText(json, "scope");
    record.assetId = requiredText(json, "assetId");
    record.fileIdentity = requiredText(json, "fileIdentity");
    // A kind text that is not recognised becomes the unknown kind and does not reject the record.
    record.kind = mediaAssetKindFromWire(requiredText(json, "kind"));
    record.mimeType = requiredText(json, "mimeType");
    record.sizeBytes = integer(member(json, "sizeBytes"), "sizeBytes");
    record.fileName = requiredText(json, "fileName");
    if (const Json &duration = member(json, "durationMs"); !duration.is_null()) {
        record.durationMs = integer(duration, "durationMs");
    }
    record.islandId = nullableText(json, "islandId");
    record.nativeReference = nullableText(json, "nativeReference");
    // Only a JSON true counts; a missing key, null or the text "true" gives false, so a file is
    // not taken as owned by accident.
    record.ownsNativeReference = member(json, "ownsNativeReference") == Json(true);
    record.sessionId = nullableText(json, "sessionId");
    record.preparationUnconfirmed = member(json, "preparationUnconfirmed") == Json(true);
    const std::optional<MediaUploadPhase> phase = mediaUploadPhaseFromName(requiredText(json, "phase"));
    if (!phase) {
        throw std::invalid_argument("Unknown upload phase.");
    }
    record.phase = *phase;
    const Json &parts = member(json, "completedParts");
    if (!parts.is_array()) {
        throw FormatError("Upload recovery completedParts must be a list.");
    }
    for (const Json &part : parts) {
        if (!part.is_object()) {
            throw FormatError("Upload recovery completedParts must hold objects.");
        }
    }
    // The list is copied out of the input, so the record does not depend on the lifetime of the
    // JSON it was read from.
    record.completedParts = std::make_shared<const Json>(parts);
    return record;
}

// A plain copy of the struct would share the completed parts; the round trip gives the new record
// its own. A null pointer comes back as an empty list.
MediaUploadRecovery MediaUploadRecovery::copy() const
{
    return fromJson(toJson());
}

std::string MediaUploadRecovery::completedPartsText() const
{
    return completedParts ? completedParts->dump() : std::string("[]");
}

// Both colons are written even when the parts are absent: chatImage with island "i7" and no extra
// gives "chatImage:i7:", an avatar with neither gives "avatar::".
QString mediaUploadScope(MediaAssetKind kind, const std::optional<QString> &islandId, const std::optional<QString> &extra)
{
    return mediaAssetKindName(kind) + u':' + islandId.value_or(QString()) + u':' + extra.value_or(QString());
}
