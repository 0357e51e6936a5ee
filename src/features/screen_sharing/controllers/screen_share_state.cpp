/*
 * Answers questions about the screen-share state and derives new states from it: whether two
 * contexts share a fence, whether a context allows screening, whether a phase is transitional, and
 * which message belongs to a failure code. The member functions are const, so a changed state
 * comes back as a copy that the caller has to install. A failure enters such a copy through
 * withFailure, which looks up the text itself so that code and message stay paired.
 */
#include "features/screen_sharing/controllers/screen_share_state.h"

#include <array>
#include <utility>

ScreenShareContext ScreenShareContext::blank(QString islandId)
{
    ScreenShareContext context;
    context.islandId = std::move(islandId);
    return context;
}

// Mute, participation and active membership are not compared, and a room counts by its id alone,
// so a changed room status keeps the fence while a new entry attempt breaks it. Two contexts
// without a room match on that point.
bool ScreenShareContext::sameFence(const ScreenShareContext &other) const
{
    const auto roomId = [](const ScreenShareContext &context) {
        return context.voiceRoom ? std::optional<QString>(context.voiceRoom->id) : std::nullopt;
    };
    return userId == other.userId && memberId == other.memberId && islandId == other.islandId
        && roomId(*this) == roomId(other) && entryAttemptId == other.entryAttemptId;
}

bool ScreenShareContext::isEligible() const
{
    return participating && userId && memberId && entryAttemptId && voiceRoom
        && voiceRoom->purpose == VoiceRoomPurpose::screening && voiceRoom->status == VoiceRoomStatus::active;
}

bool ScreenShareState::isBusy() const
{
    return phase == ScreenSharePhase::preparing || phase == ScreenSharePhase::starting
        || phase == ScreenSharePhase::connecting || phase == ScreenSharePhase::stopping;
}

ScreenShareState ScreenShareState::withFailure(std::optional<QString> code) const
{
    ScreenShareState next = *this;
    // The message is derived first because the next line moves the code away.
    next.message = code ? std::optional<QString>(screenShareFailureMessage(*code)) : std::nullopt;
    next.errorCode = std::move(code);
    return next;
}

QString screenShareFailureMessage(const QString &code)
{
    static const std::array<std::pair<const char *, const char *>, 17> kMessages{{
        {"SCREEN_SHARE_DISABLED", "放映功能暂未开放。"},
        {"SCREEN_SHARE_VIEWER_LIMIT", "已有四位观众，请稍后再试。"},
        {"SCREEN_SHARE_ALREADY_ACTIVE", "房间里已有放映，请先观看或等待结束。"},
        {"SCREEN_SHARE_DEVICE_UNSUPPORTED", "此设备暂不支持这项放映操作。"},
        {"SCREEN_SHARE_PARTICIPANT_REQUIRED", "请先进入放映厅语音。"},
        {"SCREEN_SHARE_ROOM_REQUIRED", "请先进入放映厅语音。"},
        {"SCREEN_SHARE_SESSION_SUPERSEDED", "入房会话已变化，放映连接已结束。"},
        {"SCREEN_SHARE_NOT_READY", "当前没有可以观看的放映。"},
        {"SCREEN_SHARE_SELECT_SOURCE", "请先选择要分享的屏幕或窗口。"},
        {"SCREEN_SHARE_CAPTURE_CANCELLED", "未选择分享画面，可重新开始。"},
        {"SCREEN_SHARE_RESERVATION_EXPIRED", "观看连接未及时就绪，请重新观看。"},
        {"SCREEN_SHARE_CONNECTION_TIMEOUT", "十秒内未能建立放映连接，请重试。"},
        {"SCREEN_SHARE_CONNECT_FAILED", "十秒内未能建立放映连接，请重试。"},
        {"SCREEN_SHARE_ASSISTANCE_UNAVAILABLE", "当前没有可用的协助线路。"},
        {"SCREEN_SHARE_ROUTE_UNAVAILABLE", "当前没有可用的协助线路。"},
        {"SCREEN_SHARE_FORBIDDEN", "当前没有执行这项放映操作的权限。"},
        {"SCREEN_SHARE_LEASE_EXPIRED", "放映授权已到期，请重新连接。"},
    }};
    // The comparison is exact and case-sensitive, and a code missing from the table gets the
    // general retry message below.
    for (const auto &[known, message] : kMessages) {
        if (code == QLatin1String(known)) {
            return QString::fromUtf8(message);
        }
    }
    return QStringLiteral("放映连接暂时不可用，请重试。");
}
