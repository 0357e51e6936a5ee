/*
 * Turns each way an upload can stop into an ApiFailure with a stable code, a Chinese message for
 * the user and, where given, a status number.
 */
#pragma once

#include "core/network/api_failure.h"

// The failures of the upload pipeline, with their fixed codes and messages.
namespace MediaUploadFailures {

// The code is read as Latin-1 and the message as UTF-8, so codes must stay plain ASCII while
// messages may hold Chinese.
inline ApiFailure make(ApiFailureKind kind, const char *code, const char *message, std::optional<int> status = std::nullopt)
{
    ApiFailure::Details details;
    details.status = status;
    return ApiFailure(kind, QString::fromLatin1(code), QString::fromUtf8(message), details);
}

inline ApiFailure noStoredSession() { return make(ApiFailureKind::unauthenticated, "NO_STORED_SESSION", "请先登录后再试。"); }
inline ApiFailure updateRequired()
{
    return make(ApiFailureKind::validation, "CLIENT_UPDATE_REQUIRED", "请先完成更新，上传进度已保留。", 426);
}
inline ApiFailure accountChanged()
{
    return make(ApiFailureKind::unauthenticated, "MEDIA_UPLOAD_ACCOUNT_CHANGED", "账号已改变，上传已停止。");
}
inline ApiFailure cancelled() { return make(ApiFailureKind::unknown, "MEDIA_UPLOAD_CANCELLED", "媒体上传已停止，进度已保留。"); }
inline ApiFailure cancelPending()
{
    return make(ApiFailureKind::unknown, "MEDIA_UPLOAD_CANCEL_PENDING", "取消待确认，上传进度已保留；稍后可继续确认。");
}
// The code also steers control flow: session() compares it and retries on a match, so both places
// must change together.
inline ApiFailure sessionBusy()
{
    return make(ApiFailureKind::unknown, "MEDIA_UPLOAD_SESSION_BUSY", "上传正在确认，稍后可继续。");
}

} // namespace MediaUploadFailures
