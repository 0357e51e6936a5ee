/*
 * Combines two independent failures, a session code and a content sync failure, into one notice
 * and its texts. The code takes precedence for the heading; the sync failure then moves to a line.
 */
#include "features/island_home/domain/island_connection_notice.h"

#include "core/network/api_failure_user_message.h"

std::optional<IslandConnectionNotice> IslandConnectionNotice::of(std::optional<QString> failureCode,
                                                                 std::optional<ApiFailure> snapshotFailure,
                                                                 std::function<void()> retry)
{
    // A retry callback alone makes no notice.
    if (!failureCode && !snapshotFailure) {
        return std::nullopt;
    }
    return IslandConnectionNotice{std::move(failureCode), std::move(snapshotFailure), std::move(retry)};
}

IslandConnectionNoticeTexts islandConnectionNoticeTexts(const IslandConnectionNotice &notice)
{
    IslandConnectionNoticeTexts texts;
    const std::optional<QString> &code = notice.failureCode;
    const bool known = code && (*code == u"SESSION_CONNECT_FAILED" || *code == u"SESSION_NOT_JOINED");
    if (!code) {
        texts.heading = QStringLiteral("岛上内容同步失败");
    } else if (*code == u"SESSION_CONNECT_FAILED") {
        texts.heading = QStringLiteral("岛友实时动态暂不可用");
    } else if (*code == u"SESSION_NOT_JOINED") {
        texts.heading = QStringLiteral("尚未连接岛友动态");
    } else {
        texts.heading = QStringLiteral("岛上互动受限");
    }
    // The two known codes are fully told by their heading; another code gets the general heading
    // and needs its message as a line.
    if (code && !known) {
        texts.lines.append(ApiFailure::safeCodeMessage(*code));
    }
    if (notice.snapshotFailure) {
        const QString message = apiFailureUserMessage(*notice.snapshotFailure);
        // The prefix is needed only when the heading is about the code. SESSION_NOT_JOINED with a
        // sync failure gives one prefixed line, and both cloudOff and errorTone are set.
        texts.lines.append(code ? QStringLiteral("内容同步失败：") + message : message);
    }
    texts.cloudOff = code.has_value();
    texts.errorTone = notice.snapshotFailure.has_value();
    return texts;
}
