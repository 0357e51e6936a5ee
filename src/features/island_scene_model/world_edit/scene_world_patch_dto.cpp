/*
 * Decodes the service's answers to creating and committing a scene patch and reduces them to a
 * patch id, island id and plan revision. Both entry points check the outer keys, then hand the
 * patch to decodePatch with a PatchExpectation saying what the request asked for. Every field is
 * checked even though few are kept, and the first violation throws FormatError, so a result exists
 * only when the patch is well formed and matches the request. A commit also has its version object
 * checked, against the island of the patch just decoded.
 */
#include "features/island_scene_model/world_edit/scene_world_patch_dto.h"

#include "features/island_scene_model/data/scene_iso_date_time.h"
#include "features/island_scene_model/world_edit/scene_world_edit_operation.h"
#include "features/island_scene_model/world_edit/scene_world_edit_readers_p.h"

#include <array>
#include <limits>
#include <string>
#include <string_view>

namespace {

using namespace world_edit_detail;

constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();

// The key tables list complete sets. A field the service adds or drops makes requireExactKeys
// refuse the whole answer, so a change there needs a change here.
constexpr std::array<std::string_view, 16> kPatchKeys{
    "id",         "islandId",   "creatorMemberId",  "source",        "title",
    "prompt",     "summary",    "status",           "operations",    "preview",
    "validation", "baseSceneVersion", "operationSchemaVersion", "expectedPlanRevision", "createdAt",
    "updatedAt"};
constexpr std::array<std::string_view, 4> kPreviewKeys{"operationCount", "operations", "valid", "riskLevel"};
constexpr std::array<std::string_view, 1> kPreviewOperationKeys{"op"};
constexpr std::array<std::string_view, 4> kValidationKeys{"valid", "riskLevel", "warnings", "blockedReasons"};
constexpr std::array<std::string_view, 12> kVersionKeys{
    "id",    "islandId", "versionNumber",         "createdByMemberId",   "source",         "kind",
    "title", "patchId",  "snapshotSchemaVersion", "parentVersionId", "restoredFromVersionId", "createdAt"};
constexpr std::array<std::string_view, 3> kVersionSources{"MANUAL", "LLM", "SYSTEM"};
constexpr std::array<std::string_view, 1> kCreateKeys{"patch"};
constexpr std::array<std::string_view, 2> kCommitKeys{"patch", "version"};

// Returns a reference into the caller's JSON, valid only while that JSON lives. A null pointer,
// meaning an absent key, fails with the same message as a wrong type.
const Json &object(const Json *value, std::string_view label)
{
    if (!value || !value->is_object())
        fail(labelMessage(label));
    return *value;
}

void require(bool ok, std::string_view label)
{
    if (!ok)
        fail(labelMessage(label));
}

bool isIdentifier(const Json *value)
{
    return isPlainText(value, 1, 128);
}

// JSON null passes, but a missing member does not: it arrives as a null pointer, goes to rule and
// is refused there.
bool isNullOr(const Json *value, bool (*rule)(const Json *))
{
    return (value && value->is_null()) || rule(value);
}

// A date alone, or a time without a zone, is refused even if it parses.
bool isTimestamp(const Json *value)
{
    if (!value || !value->is_string())
        return false;
    const auto parsed = parseSceneIsoDateTime(value->get_ref<const std::string &>());
    return parsed && parsed->hasTime && parsed->hasZone;
}

// Throws a JSON library exception rather than FormatError if the key is missing or not text, so
// call it only after that member has been checked.
std::string text(const Json &object, std::string_view key)
{
    return object.at(std::string(key)).get<std::string>();
}

// Same count and, element by element, the same keys with equal values (key order aside).
bool sameOperations(const Json &received, const Json &expected)
{
    if (!expected.is_array() || received.size() != expected.size())
        return false;
    // ordered_json compares objects in key order, so each pair is looked up by key instead. With
    // equal sizes, finding every received key in expected proves the sets equal: {"x":1,"z":2}
    // matches {"z":2,"x":1}.
    for (std::size_t i = 0; i < received.size(); ++i) {
        const Json &a = received[i];
        const Json &b = expected[i];
        if (!b.is_object() || a.size() != b.size())
            return false;
        for (const auto &[key, value] : a.items()) {
            const Json *other = member(b, key);
            if (!other || *other != value)
                return false;
        }
    }
    return true;
}

// operations is the canonical list already decoded from the same patch, so each entry has an "op"
// to compare with.
void decodePreview(const Json *value, const Json &operations)
{
    const Json &preview = object(value, "preview");
    requireExactKeys(preview, kPreviewKeys, "preview");
    // Minimum and maximum are the same number, which turns the range check into equality: three
    // operations admit only 3.
    require(isIntegerIn(member(preview, "operationCount"), static_cast<std::int64_t>(operations.size()),
                        static_cast<std::int64_t>(operations.size())),
            "preview.operationCount");
    const Json *valid = member(preview, "valid");
    // valid cannot be null here, because requireExactKeys has already found the key.
    require(valid->is_boolean() && valid->get<bool>(), "preview.valid");
    require(textEquals(member(preview, "riskLevel"), "low"), "preview.riskLevel");
    const Json &listed = preview.at("operations");
    if (!listed.is_array() || listed.size() != operations.size())
        fail("Invalid preview operations.");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Json &element = listed[i];
        // The op is compared first, so a preview listing other kinds at these positions fails
        // here; the key check then admits "op" and nothing else.
        if (!element.is_object() || !textEquals(member(element, "op"), text(operations[i], "op")))
            fail("Invalid preview operation.");
        requireExactKeys(element, kPreviewOperationKeys, "preview operation");
    }
}

void decodeValidation(const Json *value)
{
    const Json &validation = object(value, "validation");
    requireExactKeys(validation, kValidationKeys, "validation");
    const Json *valid = member(validation, "valid");
    require(valid->is_boolean() && valid->get<bool>(), "validation.valid");
    require(textEquals(member(validation, "riskLevel"), "low"), "validation.riskLevel");
    const Json &warnings = validation.at("warnings");
    const Json &blocked = validation.at("blockedReasons");
    // Warnings are tolerated as long as they are strings, but a single blocked reason fails the
    // patch.
    bool ok = warnings.is_array() && blocked.is_array() && blocked.empty();
    for (std::size_t i = 0; ok && i < warnings.size(); ++i)
        ok = warnings[i].is_string();
    if (!ok)
        fail("Invalid patch validation.");
}

// What the request implies about the answer. The pointers are borrowed for the duration of the
// call, and a null one skips its check. expectedPlanRevision must be set, since decodePatch admits
// nothing below 1 and the default 0 would match no answer.
struct PatchExpectation {
    const char *status;
    const QString *islandId = nullptr;  // create
    const QString *patchId = nullptr;   // commit
    const Json *operations = nullptr;   // create
    std::int64_t expectedPlanRevision = 0;
};

SceneWorldPatchMutationDto decodePatch(const Json *value, const PatchExpectation &expected)
{
    const Json &patch = object(value, "patch");
    requireExactKeys(patch, kPatchKeys, "patch");
    require(isIdentifier(member(patch, "id")), "patch.id");
    require(isIdentifier(member(patch, "islandId")), "patch.islandId");
    require(isIdentifier(member(patch, "creatorMemberId")), "patch.creatorMemberId");
    require(textEquals(member(patch, "source"), "MANUAL"), "patch.source");
    require(textEquals(member(patch, "title"), "编辑岛屿世界"), "patch.title");
    require(isNullOr(member(patch, "prompt"), [](const Json *v) { return isPlainText(v, 0, 500); }), "patch.prompt");
    require(isNullOr(member(patch, "summary"), [](const Json *v) { return isPlainText(v, 0, 240); }), "patch.summary");
    require(textEquals(member(patch, "status"), expected.status), "patch.status");
    // Decoding and re-encoding applies the operation rules, including the count and conflict
    // checks, and gives a normalised list for the comparisons below.
    const Json operations = sceneWorldEditOperationsJson(decodeSceneWorldEditOperations(patch.at("operations")));
    if (expected.operations && !sameOperations(operations, *expected.operations))
        fail("Patch operations mismatch.");
    decodePreview(member(patch, "preview"), operations);
    decodeValidation(member(patch, "validation"));
    // A base version may be 0, while a plan revision starts at 1.
    require(isIntegerIn(member(patch, "baseSceneVersion"), 0, kMaxInt32), "baseSceneVersion");
    require(isIntegerIn(member(patch, "operationSchemaVersion"), 4, 4), "operationSchemaVersion");
    require(isIntegerIn(member(patch, "expectedPlanRevision"), 1, kMaxInt32), "expectedPlanRevision");
    require(isTimestamp(member(patch, "createdAt")), "createdAt");
    require(isTimestamp(member(patch, "updatedAt")), "updatedAt");

    SceneWorldPatchMutationDto dto;
    dto.patchId = QString::fromStdString(text(patch, "id"));
    dto.islandId = QString::fromStdString(text(patch, "islandId"));
    dto.expectedPlanRevision = patch.at("expectedPlanRevision").get<std::int64_t>();
    // Good shape alone does not tie the answer to the request: a valid patch with revision 5 when
    // 4 was expected stops here. Create compares the island, commit the patch id, and both the
    // revision.
    if (dto.expectedPlanRevision != expected.expectedPlanRevision ||
        (expected.patchId && dto.patchId != *expected.patchId) ||
        (expected.islandId && dto.islandId != *expected.islandId))
        fail("Patch identity mismatch.");
    return dto;
}

// islandId comes from the patch of the same answer, so patch and version must name one island. The
// version adds no field to the result.
void decodeVersion(const Json *value, const QString &islandId)
{
    const Json &version = object(value, "version");
    requireExactKeys(version, kVersionKeys, "version");
    require(isIdentifier(member(version, "id")), "version.id");
    require(textEquals(member(version, "islandId"), islandId.toStdString()), "version.islandId");
    require(isIntegerIn(member(version, "versionNumber"), 0, kMaxInt32), "version.versionNumber");
    require(isNullOr(member(version, "createdByMemberId"), isIdentifier), "version.createdByMemberId");
    require(oneOf(member(version, "source"), kVersionSources), "version.source");
    require(textEquals(member(version, "kind"), "COMMITTED_STATE"), "version.kind");
    require(isPlainText(member(version, "title"), 1, 500), "version.title");
    require(isNullOr(member(version, "patchId"), isIdentifier), "version.patchId");
    require(isIntegerIn(member(version, "snapshotSchemaVersion"), 2, 8), "snapshotSchemaVersion");
    require(isNullOr(member(version, "parentVersionId"), isIdentifier), "parentVersionId");
    require(isNullOr(member(version, "restoredFromVersionId"), isIdentifier), "restoredFromVersionId");
    require(isTimestamp(member(version, "createdAt")), "version.createdAt");
}

} // namespace

// The request carries no patch id to compare; instead the island and the sent operations must come
// back unchanged.
SceneWorldPatchMutationDto decodeSceneWorldCreatedPatchData(const Json &data, const QString &islandId,
                                                            std::int64_t expectedPlanRevision,
                                                            const Json &sentOperations)
{
    requireExactKeys(object(&data, "create response"), kCreateKeys, "create response");
    return decodePatch(member(data, "patch"), {.status = "DRAFT",
                                               .islandId = &islandId,
                                               .operations = &sentOperations,
                                               .expectedPlanRevision = expectedPlanRevision});
}

// The caller supplies no island, so the one in the result is the answer's own, checked only as an
// identifier and against the version.
SceneWorldPatchMutationDto decodeSceneWorldCommittedPatchData(const Json &data, const QString &patchId,
                                                              std::int64_t expectedPlanRevision)
{
    requireExactKeys(object(&data, "commit response"), kCommitKeys, "commit response");
    SceneWorldPatchMutationDto dto = decodePatch(
        member(data, "patch"), {.status = "COMMITTED", .patchId = &patchId, .expectedPlanRevision = expectedPlanRevision});
    decodeVersion(member(data, "version"), dto.islandId);
    return dto;
}
