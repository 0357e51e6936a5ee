/*
 * Builds the failures that the scene-mutation pipeline raises itself, each pairing a fixed code
 * with a Chinese message for the user. Most go through one helper that gives them the same kind
 * and status, while the two scene-state failures are built directly as invalid responses without a
 * status. The conflict failure has no code of its own here, because it is derived from the
 * service's failure.
 */
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_failures.h"

namespace {

// The 409 is set locally, not read from a response, so these refusals look like HTTP conflicts to
// a caller that checks the status.
ApiFailure refusal(const char *code, const QString &message)
{
    return ApiFailure(ApiFailureKind::validation, QString::fromLatin1(code), message, {.status = 409});
}

} // namespace

namespace SceneMutationFailures {

ApiFailure inProgress()
{
    return refusal("SCENE_MUTATION_IN_PROGRESS", QStringLiteral("另一项场景操作正在处理，请稍候。"));
}

ApiFailure retryExpired()
{
    return refusal("SCENE_MUTATION_RETRY_EXPIRED", QStringLiteral("这次操作的安全重试已失效，请重新操作。"));
}

ApiFailure retryQueueFull()
{
    return refusal("SCENE_MUTATION_RETRY_QUEUE_FULL", QStringLiteral("仍有多项场景操作等待确认，请稍后重试。"));
}

ApiFailure cancelled()
{
    return refusal("SCENE_MUTATION_CANCELLED", QStringLiteral("场景操作已取消。"));
}

ApiFailure clientUpgradeRequired()
{
    return refusal("CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED",
                   QStringLiteral("当前客户端版本不支持新的场景编辑，请更新后重试。"));
}

ApiFailure editingUnavailable()
{
    return refusal("SCENE_EDITING_UNAVAILABLE", QStringLiteral("场景编辑暂不可用"));
}

ApiFailure stateUnavailable()
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("SCENE_STATE_UNAVAILABLE"),
                      QStringLiteral("暂时无法确认场景版本，请刷新后重试。"));
}

ApiFailure stateStale()
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("SCENE_STATE_STALE"),
                      QStringLiteral("场景状态仍在同步，请稍后重试。"));
}

ApiFailure conflict(const ApiFailure &serviceConflict, bool refreshed)
{
    return serviceConflict.withMessage(refreshed ? QStringLiteral("场景已变化并刷新，请重新预览后再操作。")
                                                 : QStringLiteral("场景已变化，但刷新失败。请手动刷新后再操作。"));
}

} // namespace SceneMutationFailures
