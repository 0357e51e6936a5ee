/*
 * Reads, builds, checks and writes the publication state of a scene world. A state comes from one
 * of two factories, each filling only the fields of its own status, and fromJson validates its
 * input before calling them. validate then compares a state with the scene version and projection
 * it arrived with, and toJson writes back the fields that the status guarantees.
 */
#include "features/island_scene_model/domain/scene_world/scene_world_public_state.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_reader.h"

namespace {

using Json = nlohmann::ordered_json;

// Null means that the key is absent; a key holding JSON null still gives a pointer, so callers
// must check the type too. The pointer refers into object and lives no longer than it does.
const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An integer (never a real number) within minimum ... INT64_MAX, of either stored integer kind.
std::optional<std::int64_t> integerAtLeast(const Json *value, std::int64_t minimum)
{
    return value ? jsonInteger(*value, minimum) : std::nullopt;
}

// Accepts exactly 64 digits in lower case; an upper-case digit fails.
bool isLowerHex64(const Json *value)
{
    if (!value || !value->is_string()) {
        return false;
    }
    const auto &text = value->get_ref<const std::string &>();
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Needs a non-null pointer to a string, so callers check the type first.
QString qs(const Json *value)
{
    return QString::fromStdString(value->get_ref<const std::string &>());
}

} // namespace

// Leaves the plan revision and both hashes empty and takes any reason; the list of allowed reasons
// is enforced only in fromJson.
SceneWorldPublicState SceneWorldPublicState::unavailable(std::int64_t sceneVersion, QString reason)
{
    SceneWorldPublicState state;
    state._status = Status::unavailable;
    state._sceneVersion = sceneVersion;
    state._reason = std::move(reason);
    return state;
}

// Fills all three identity fields, which toJson later dereferences without a check, and leaves the
// reason empty.
SceneWorldPublicState SceneWorldPublicState::published(std::int64_t sceneVersion, std::int64_t planRevision,
                                                       QString contentHash, QString surfaceContentHash)
{
    SceneWorldPublicState state;
    state._status = Status::published;
    state._sceneVersion = sceneVersion;
    state._planRevision = planRevision;
    state._contentHash = std::move(contentHash);
    state._surfaceContentHash = std::move(surfaceContentHash);
    return state;
}

std::optional<SceneWorldPublicState> SceneWorldPublicState::fromJson(const nlohmann::ordered_json &value)
{
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_object()) {
        throw FormatError("Invalid scene publication state.");
    }
    // Read before the status because both kinds carry it, and its failure has a message of its
    // own.
    const std::optional<std::int64_t> sceneVersion = integerAtLeast(member(value, "sceneVersion"), 0);
    if (!sceneVersion) {
        throw FormatError("Invalid scene publication state.");
    }
    const Json *status = member(value, "status");
    const bool isText = status && status->is_string();
    // A branch returns only when its fields are all valid. An unknown reason, a bad hash or an
    // unknown status all fall through to the throw at the end.
    if (isText && status->get_ref<const std::string &>() == "UNAVAILABLE") {
        const Json *reason = member(value, "reason");
        if (reason && reason->is_string()) {
            const auto &text = reason->get_ref<const std::string &>();
            if (text == "SCENE_MISSING_OR_INVALID" || text == "SURFACE_MISSING_OR_INVALID" ||
                text == "RESPONSE_BUDGET") {
                return unavailable(*sceneVersion, qs(reason));
            }
        }
    } else if (isText && status->get_ref<const std::string &>() == "PUBLISHED") {
        const std::optional<std::int64_t> planRevision = integerAtLeast(member(value, "planRevision"), 1);
        const Json *contentHash = member(value, "contentHash");
        const Json *surfaceContentHash = member(value, "surfaceContentHash");
        if (planRevision && isLowerHex64(contentHash) && isLowerHex64(surfaceContentHash)) {
            return published(*sceneVersion, *planRevision, qs(contentHash), qs(surfaceContentHash));
        }
    }
    throw FormatError("Invalid scene publication identity.");
}

void SceneWorldPublicState::validate(std::int64_t sceneVersion, const SceneWorldProjection *projection) const
{
    // For an unavailable state this comparison is the whole check, and the projection is ignored,
    // so it may be null.
    bool matches = _sceneVersion == sceneVersion;
    if (matches && _status == Status::published) {
        // The order of the operands matters: the projection and then its surface are tested for
        // presence before they are dereferenced.
        matches = projection && projection->planRevision() == _planRevision &&
                  projection->contentHash() == _contentHash && projection->visualSurface() &&
                  projection->visualSurface()->contentHash == _surfaceContentHash;
    }
    if (!matches) {
        throw FormatError("Scene publication identity does not match the bundle.");
    }
}

nlohmann::ordered_json SceneWorldPublicState::toJson() const
{
    // Keys are written in insertion order, so the order of the assignments is the order of the
    // output.
    Json json = Json::object();
    if (_status == Status::unavailable) {
        json["status"] = "UNAVAILABLE";
        json["sceneVersion"] = _sceneVersion;
        json["reason"] = _reason->toStdString();
    } else {
        json["status"] = "PUBLISHED";
        json["sceneVersion"] = _sceneVersion;
        json["planRevision"] = *_planRevision;
        json["contentHash"] = _contentHash->toStdString();
        json["surfaceContentHash"] = _surfaceContentHash->toStdString();
    }
    return json;
}
