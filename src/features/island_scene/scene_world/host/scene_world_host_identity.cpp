/*
 * Compares host identities, writes them as JSON and checks JSON against them, and decides whether
 * a receipt belongs to a request and was accepted. The writer and the checker use the same key
 * set, so a key added to one must be added to the other or identities stop matching. The
 * comparison is strict about absence: a missing actor is null in JSON and never equals an empty
 * text. The enum-to-text helpers serve as labels and depend on the enum order.
 */
#include "features/island_scene/scene_world/host/scene_world_host_identity.h"

#include "shared/json/json.h"

#include <array>

namespace {

Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// Also called with plain QString fields, which convert to a present optional; for those a JSON
// null never matches, while "" matches an empty string.
bool textEquals(const Json &value, const std::optional<QString> &text)
{
    if (!text) {
        return value.is_null();
    }
    return value.is_string() && value.get<std::string>() == text->toStdString();
}

// Accepts whichever number form the JSON holds: 3 and 3.0 both equal 3, while 3.5 and the text "3"
// do not.
bool integerEquals(const Json &value, std::int64_t expected)
{
    if (value.is_number_integer()) {
        // The sign test guards the cast: an expected -1 would otherwise turn into the largest
        // 64-bit unsigned value and could equal it.
        return value.is_number_unsigned() ? expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected)
                                          : value.get<std::int64_t>() == expected;
    }
    return value.is_number_float() && value.get<double>() == static_cast<double>(expected);
}

} // namespace

bool SceneWorldHostIdentity::matches(const SceneWorldHostIdentity &other) const
{
    return *this == other;
}

Json nativeSceneIdentity(const SceneWorldHostIdentity &identity)
{
    Json json = Json::object();
    json["actorId"] = optionalText(identity.actorId);
    json["islandId"] = identity.islandId.toStdString();
    json["sceneVersion"] = identity.sceneVersion;
    json["planRevision"] = identity.planRevision;
    json["contentHash"] = identity.contentHash.toStdString();
    json["surfaceContentHash"] = optionalText(identity.surfaceContentHash);
    json["ownerRevision"] = identity.ownerRevision;
    json["surfaceGeneration"] = identity.surfaceGeneration;
    return json;
}

bool nativeSceneIdentityMatches(const Json &value, const SceneWorldHostIdentity &identity)
{
    static constexpr std::array<const char *, 8> keys{"actorId", "islandId", "sceneVersion", "planRevision",
                                                      "contentHash", "surfaceContentHash", "ownerRevision",
                                                      "surfaceGeneration"};
    // Eight entries here plus the presence of each of the eight keys below leave no room for an
    // extra one.
    if (!value.is_object() || value.size() != keys.size()) {
        return false;
    }
    // Presence is settled before the comparisons because operator[] on a const object requires the
    // key to exist.
    for (const char *key : keys) {
        if (!value.contains(key)) {
            return false;
        }
    }
    return textEquals(value["actorId"], identity.actorId) && textEquals(value["islandId"], identity.islandId)
           && integerEquals(value["sceneVersion"], identity.sceneVersion)
           && integerEquals(value["planRevision"], identity.planRevision)
           && textEquals(value["contentHash"], identity.contentHash)
           && textEquals(value["surfaceContentHash"], identity.surfaceContentHash)
           && integerEquals(value["ownerRevision"], identity.ownerRevision)
           && integerEquals(value["surfaceGeneration"], identity.surfaceGeneration);
}

QString sceneWorldHostOperationText(SceneWorldHostOperation operation)
{
    // Indexed by the enum's value, so names must stay in declaration order: exportEdits is 10 and
    // gives "export". A value past the end makes at() throw.
    static constexpr std::array<const char *, 22> names{
        "load", "event", "publication", "release", "cancelInput", "pointerInput", "pick", "projectPoints",
        "preview", "cancelPreview", "export", "commit", "discard", "undo", "editing", "beginStroke",
        "updateStroke", "endStroke", "move", "retryPreview", "switchProjection", "cancelTransition"};
    return QStringLiteral("SceneWorldHostOperation.") + QString::fromLatin1(names.at(static_cast<size_t>(operation)));
}

QString sceneWorldCommandStatusText(SceneWorldCommandStatus status)
{
    static constexpr std::array<const char *, 4> names{"completed", "stale", "timedOut", "unavailable"};
    return QStringLiteral("SceneWorldCommandStatus.") + QString::fromLatin1(names.at(static_cast<size_t>(status)));
}

bool SceneWorldCommandReceipt::answers(const SceneWorldHostRequest &other) const
{
    return request.identity.matches(other.identity) && request.operation == other.operation
           && request.sequence == other.sequence && request.inputEpoch == other.inputEpoch;
}

bool SceneWorldCommandReceipt::accepted() const
{
    // The pointer is tested before use, as receipts that did not complete normally carry none.
    return status == SceneWorldCommandStatus::completed && value && value->is_boolean() && value->get<bool>();
}
