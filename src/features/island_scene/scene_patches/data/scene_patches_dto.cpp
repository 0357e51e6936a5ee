#include "features/island_scene/scene_patches/data/scene_patches_dto.h"

#include "features/island_scene/scene_patches/data/scene_patch_json_readers.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

using namespace scene_patch_json;

namespace {

const Json &objectOf(const Json &json)
{
    return wire::asMap(json);
}

// Of the preview only the keys the review reads are checked; the rest is kept as sent.
std::optional<JsonObjectValue> readPreview(const Json &object)
{
    std::optional<Json> preview = readOptionalObject(object);
    if (!preview)
        return std::nullopt;
    const Json &p = *preview;
    // A key that is left out passes, but one that is present with null or a wrong type fails the
    // decode, since contains() is true for null as well. The values read are dropped; only their
    // errors matter, such as "preview.riskLevel must be a string."
    prefixed("preview.", [&] {
        if (p.contains("operationCount"))
            (void)readInt(p, "operationCount");
        if (p.contains("valid"))
            (void)readBool(p);
        if (p.contains("riskLevel"))
            (void)readString(p, "riskLevel");
        if (p.contains("operations")) {
            (void)readTypedObjectList<QString>(p, "operations",
                                               [](const Json &operation) { return readString(operation, "op"); });
        }
    });
    // Moved out last, because `p` refers to this same object during the checks.
    return JsonObjectValue(std::move(*preview));
}

template <typename Dto>
auto domainItems(const QList<Dto> &dtos)
{
    // decltype does not evaluate its operand, so first() is not called here and an empty list
    // simply gives an empty result.
    QList<decltype(dtos.first().toDomain())> items;
    items.reserve(dtos.size());
    for (const Dto &dto : dtos)
        items.append(dto.toDomain());
    return items;
}

} // namespace

// Used for the validation inside a patch and for the separate one of a validation answer. Its four
// keys are required, though both lists may be empty.
ScenePatchValidation decodeScenePatchValidation(const Json &json)
{
    const Json &object = objectOf(json);
    ScenePatchValidation v;
    v.valid = readBool(object);
    v.riskLevel = readString(object, "riskLevel");
    v.warnings = readStringList(object, "warnings");
    v.blockedReasons = readStringList(object, "blockedReasons");
    return v;
}

ScenePatchDto ScenePatchDto::fromJson(const Json &json)
{
    const Json &object = objectOf(json);
    ScenePatchDto dto;
    // `p` fills the domain patch inside the DTO, and the remaining fields stay beside it. These
    // are checked just as strictly: a missing creatorMemberId fails the decode, while prompt and
    // summary may be absent.
    ScenePatch &p = dto.patch;
    p.id = readString(object, "id");
    p.islandId = readString(object, "islandId");
    dto.creatorMemberId = readString(object, "creatorMemberId");
    dto.source = readString(object, "source");
    p.title = readString(object, "title");
    dto.prompt = readOptionalString(object, "prompt");
    p.summary = readOptionalString(object, "summary");
    p.status = readString(object, "status");
    // The returned list is a temporary that lives as long as the loop, so its elements can be
    // moved out instead of copied.
    for (Json &operation : readObjectList(object, "operations"))
        p.operations.append(JsonObjectValue(std::move(operation)));
    p.preview = readPreview(object);
    p.validation = decodeScenePatchValidation(readObject(object, "validation"));
    dto.createdAt = readDateTime(object, "createdAt");
    dto.updatedAt = readDateTime(object, "updatedAt");
    return dto;
}

SceneVersionDto SceneVersionDto::fromJson(const Json &json)
{
    const Json &object = objectOf(json);
    SceneVersionDto dto;
    SceneVersion &v = dto.version;
    v.id = readString(object, "id");
    v.islandId = readString(object, "islandId");
    v.versionNumber = readInt(object, "versionNumber");
    // A version may come without a creating member, and below without a patch; an empty string
    // counts as none for both.
    dto.createdByMemberId = readOptionalString(object, "createdByMemberId");
    v.source = readString(object, "source");
    dto.title = readString(object, "title");
    v.patchId = readOptionalString(object, "patchId");
    dto.createdAt = readDateTime(object, "createdAt");
    return dto;
}

ScenePatchListDto ScenePatchListDto::fromJson(const Json &json)
{
    const Json &object = objectOf(json);
    // A failure inside an element carries its index, as in "patches[2].id must be a string." A
    // nextCursor that is absent, null or empty gives none.
    return {readTypedObjectList<ScenePatchDto>(object, "patches", &ScenePatchDto::fromJson),
            readOptionalString(object, "nextCursor")};
}

ScenePatchList ScenePatchListDto::toDomain() const
{
    return {domainItems(patches), nextCursor};
}

SceneVersionListDto SceneVersionListDto::fromJson(const Json &json)
{
    const Json &object = objectOf(json);
    // The element type is spelled out because it cannot be deduced from a function pointer passed
    // as std::function.
    return {readTypedObjectList<SceneVersionDto>(object, "versions", &SceneVersionDto::fromJson),
            readOptionalString(object, "nextCursor")};
}

SceneVersionList SceneVersionListDto::toDomain() const
{
    return {domainItems(versions), nextCursor};
}

ScenePatchResponseDto ScenePatchResponseDto::fromJson(const Json &json)
{
    return {ScenePatchDto::fromJson(readObject(objectOf(json), "patch"))};
}

ScenePatchValidationResponseDto ScenePatchValidationResponseDto::fromJson(const Json &json)
{
    const Json &object = objectOf(json);
    // The outer "validation" is read apart from the one inside "patch", and an answer lacking
    // either fails.
    return {ScenePatchDto::fromJson(readObject(object, "patch")),
            decodeScenePatchValidation(readObject(object, "validation"))};
}

ScenePatchCommitResponseDto ScenePatchCommitResponseDto::fromJson(const Json &json)
{
    const Json &object = objectOf(json);
    // Both objects are required: an answer with a patch but no version fails as a whole.
    return {ScenePatchDto::fromJson(readObject(object, "patch")),
            SceneVersionDto::fromJson(readObject(object, "version"))};
}

SceneVersionResponseDto SceneVersionResponseDto::fromJson(const Json &json)
{
    return {SceneVersionDto::fromJson(readObject(objectOf(json), "version"))};
}

Json scenePatchDraftToJson(const ScenePatchDraft &draft)
{
    // Starts as an array, so a draft without operations is sent as [] and not as null.
    Json operations = Json::array();
    for (const JsonObjectValue &operation : draft.operations)
        operations.push_back(operation.json());
    // prompt and summary are written even when empty, whereas ScenePatchDto::fromJson reads an
    // empty one as none.
    return Json{{"source", draft.source.toStdString()},
                {"title", draft.title.toStdString()},
                {"prompt", draft.prompt.toStdString()},
                {"summary", draft.summary.toStdString()},
                {"operations", std::move(operations)}};
}
