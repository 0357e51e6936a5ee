/*
 * Builds the failures that the client raises by itself, pairing a kind and a fixed code with a
 * user message. The functions return the failure instead of throwing it, which lets the executor
 * run its invalidation hook first.
 */
#include "core/network/api_client_failures.h"

namespace ApiClientFailures {

namespace {
// Shared by the envelope and data failures, which differ in their code.
const QString kUnreadable = QStringLiteral("暂时无法读取服务返回的内容，请稍后重试。");
}

ApiFailure authContextChanged()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("AUTH_CONTEXT_CHANGED"),
                      QStringLiteral("登录账号已切换，这次请求已取消，请重试。"));
}

ApiFailure authRequestRetryRequired()
{
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("AUTH_REQUEST_RETRY_REQUIRED"),
                      QStringLiteral("登录状态已刷新，请重新执行这次操作。"));
}

ApiFailure authSessionExpired(std::optional<QString> requestId)
{
    // The status is 401 even when no reply supplied it; the request id is absent when the recovery
    // itself was refused.
    return ApiFailure(ApiFailureKind::unauthenticated, QStringLiteral("AUTH_SESSION_EXPIRED"),
                      QStringLiteral("登录状态已失效，请重新登录。"),
                      ApiFailure::Details{.requestId = std::move(requestId), .status = 401});
}

ApiFailure noStoredSession()
{
    return ApiFailure(ApiFailureKind::unauthenticated, QStringLiteral("NO_STORED_SESSION"),
                      QStringLiteral("请先登录后再试。"));
}

ApiFailure invalidApiEnvelope()
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_API_ENVELOPE"), kUnreadable);
}

ApiFailure invalidApiData()
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_API_DATA"), kUnreadable);
}

ApiFailure invalidSceneMutationResponse(const QString &message)
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_SCENE_MUTATION_RESPONSE"), message);
}

ApiFailure boundedCapabilityExpired()
{
    // Used, disposed, late and id-less cases all end in this failure.
    return ApiFailure(ApiFailureKind::offline, QStringLiteral("BOUNDED_API_CAPABILITY_EXPIRED"),
                      QStringLiteral("这次受限清理操作已过期。"));
}

} // namespace ApiClientFailures
