#include "features/ai_stylist/data/ai_stylist_dto.h"

#include "features/island_scene/scene_patches/data/scene_patch_json_readers.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

using namespace scene_patch_json;

namespace {

// An absent prompt and a blank one both give nullopt, so neither is sent: "  warm " becomes
// "warm", while "   " becomes nothing.
std::optional<std::string> trimmedPrompt(const std::optional<QString> &prompt)
{
    if (!prompt)
        return std::nullopt;
    const QString trimmed = prompt->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toStdString();
}

} // namespace

AiStylePlanDto AiStylePlanDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    AiStylePlanDto dto;
    dto.id = readString(object, "id");
    dto.templateId = readString(object, "templateId");
    dto.title = readString(object, "title");
    dto.summary = readString(object, "summary");
    dto.operationsPreview = readStringList(object, "operationsPreview");
    dto.riskHint = readString(object, "riskHint");
    return dto;
}

AiStylePlansResponseDto AiStylePlansResponseDto::fromJson(const Json &json)
{
    AiStylePlansResponseDto dto;
    for (const Json &plan : readObjectList(wire::asMap(json), "plans"))
        dto.plans.append(AiStylePlanDto::fromJson(plan));
    return dto;
}

QList<AiStylePlan> AiStylePlansResponseDto::toDomain() const
{
    QList<AiStylePlan> out;
    out.reserve(plans.size());
    // Keeps the order in which the service listed the plans.
    for (const AiStylePlanDto &plan : plans)
        out.append(plan.toDomain());
    return out;
}

AiStylePreviewResponseDto AiStylePreviewResponseDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    return {ScenePatchDto::fromJson(readObject(object, "patch")), decodeScenePatchValidation(readObject(object, "validation"))};
}

Json aiStylePlanBody(const AiStyleOptions &options, const std::optional<QString> &prompt)
{
    Json body = Json::object();
    if (auto text = trimmedPrompt(prompt))
        body["prompt"] = *text;
    // Kept in a named variable because items() refers to the object it is called on, and a
    // temporary would be gone while the loop runs. The option keys land at the top level, next to
    // "prompt".
    const Json flat = options.toJson();
    for (const auto &item : flat.items())
        body[item.key()] = item.value();
    return body;
}

Json aiStylePreviewBody(const AiStyleOptions &options, const QString &planId, const std::optional<QString> &prompt)
{
    Json body = Json::object();
    body["planId"] = planId.toStdString();
    if (auto text = trimmedPrompt(prompt))
        body["prompt"] = *text;
    // Nested under its own key here, whereas the plan body spreads the same three fields at the
    // top level.
    body["options"] = options.toJson();
    return body;
}
