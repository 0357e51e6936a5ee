/*
 * Builds the ApiFailure values of world editing. Three go through one helper as invalidResponse,
 * two are built directly as validation failures, and one is passed on from the scene mutation
 * domain.
 */
#include "features/island_scene_model/world_edit/scene_world_edit_failures.h"

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_failures.h"

namespace {

// QStringLiteral takes only literals, so the code, which arrives as a pointer, is converted with
// fromLatin1 and must stay within Latin-1.
ApiFailure invalidResponse(const char *code, const QString &message)
{
    return ApiFailure(ApiFailureKind::invalidResponse, QString::fromLatin1(code), message);
}

} // namespace

namespace SceneWorldEditFailures {

ApiFailure invalidEditData()
{
    return invalidResponse("INVALID_SCENE_WORLD_EDIT_DATA", QStringLiteral("世界编辑响应格式无效。"));
}

ApiFailure previewInvalid()
{
    return ApiFailure(ApiFailureKind::validation, QStringLiteral("SCENE_WORLD_PREVIEW_INVALID"),
                      QStringLiteral("当前预览不可提交。"));
}

ApiFailure inProgress()
{
    return SceneMutationFailures::inProgress();
}

ApiFailure stale()
{
    return ApiFailure(ApiFailureKind::validation, QStringLiteral("SCENE_WORLD_EDIT_STALE"),
                      QStringLiteral("编辑场景已切换，这次操作已取消。"), {.status = 409});
}

// Shares its message with invalidEditData; only the code tells the two apart.
ApiFailure invalidMutationResponse()
{
    return invalidResponse("INVALID_SCENE_WORLD_MUTATION_RESPONSE", QStringLiteral("世界编辑响应格式无效。"));
}

ApiFailure refreshRequired()
{
    return invalidResponse("SCENE_WORLD_REFRESH_REQUIRED", QStringLiteral("提交已确认，但世界真值尚未同步，请重试刷新。"));
}

} // namespace SceneWorldEditFailures
