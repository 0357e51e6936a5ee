/*
 * Reduces one snapshot of the sharing state to a few flags, then settles the status line, chip,
 * spinner or refresh, note and action in separate if-chains. Nothing is remembered between calls,
 * so equal input gives an equal model. In the chains the first match wins, which makes the order
 * of the branches the priority of the texts and buttons.
 */
#include "features/voice_rooms/controllers/screening_room_panel_model.h"

namespace {

// Compared with >=, so with 4 viewers the status reads full and the watch button is shown
// disabled.
constexpr int kViewerLimit = 4;

// recovering is deliberately absent here: it has its own texts and does not block the actions.
bool busyPhase(ScreeningPhase phase)
{
    return phase == ScreeningPhase::preparing || phase == ScreeningPhase::starting
           || phase == ScreeningPhase::connecting || phase == ScreeningPhase::stopping;
}

} // namespace

// An empty optional equals none of the literals, so it falls through to the last label just as an
// unknown code does.
QString screeningFailureLabel(const std::optional<QString> &code)
{
    if (code == u"SCREEN_SHARE_VIEWER_LIMIT")
        return QStringLiteral("观看人数已满");
    if (code == u"SCREEN_SHARE_CAPTURE_CANCELLED")
        return QStringLiteral("已取消分享");
    if (code == u"SCREEN_SHARE_NOT_READY")
        return QStringLiteral("分享已结束");
    if (code == u"SCREEN_SHARE_FORBIDDEN")
        return QStringLiteral("暂时无法观看");
    if (code == u"SCREEN_SHARE_DISABLED" || code == u"SCREEN_SHARE_DEVICE_UNSUPPORTED")
        return QStringLiteral("暂不可用");
    return QStringLiteral("暂时无法连接");
}

bool ScreeningRoomPanelModel::mayPrepare(const ScreeningRoomShareState &state)
{
    return !state.isPublishing && !state.isWatching && !busyPhase(state.phase);
}

ScreeningRoomPanelModel ScreeningRoomPanelModel::of(const ScreeningRoomShareState &s, const QString &roomId)
{
    ScreeningRoomPanelModel m;
    // The default model is invisible and has no action, so a state that belongs to another room
    // shows nothing here.
    if (s.contextRoomId != roomId || !s.eligible)
        return m;
    m.visible = true;
    const bool publishing = s.isPublishing;
    const bool watching = s.isWatching;
    const bool live = s.shareStatus && *s.shareStatus != ScreeningShareStatus::ended;
    const bool full = live && s.viewerCount >= kViewerLimit;
    // memberId is tested first because two empty optionals compare equal, which would turn an
    // unknown publisher into the member's own share.
    const bool ownElsewhere = live && s.memberId && s.sharePublisherMemberId == s.memberId;
    const bool available = s.availability == ScreeningAvailability::available;
    // An availability not known yet counts as busy, giving the spinner rather than an early
    // "unavailable".
    const bool busy = busyPhase(s.phase) || s.availability == ScreeningAvailability::unknown;
    const bool failed = s.phase == ScreeningPhase::failed;
    const bool recovering = s.phase == ScreeningPhase::recovering;
    const bool stopping = s.phase == ScreeningPhase::stopping;

    if (publishing && recovering)
        m.status = QStringLiteral("正在恢复共享");
    else if (publishing)
        m.status = QStringLiteral("你正在分享");
    else if (watching && recovering)
        m.status = QStringLiteral("正在恢复画面");
    else if (watching && s.playerReady)
        m.status = QStringLiteral("正在观看");
    else if (watching)
        m.status = QStringLiteral("正在连接共享");
    else if (failed)
        m.status = screeningFailureLabel(s.errorCode);
    else if (busy)
        m.status = QStringLiteral("正在准备共享");
    else if (available && ownElsewhere)
        m.status = QStringLiteral("其他设备正在分享");
    else if (available && full)
        m.status = QStringLiteral("观看人数已满");
    else if (available && live)
        m.status = QStringLiteral("正在放映");
    else if (available)
        m.status = QStringLiteral("暂无分享");
    else
        m.status = QStringLiteral("暂不可用");
    m.statusIsError = failed;

    if (live)
        m.viewerChip = s.viewerCount;
    // Spinner and refresh exclude each other. After a failure neither is set, since refreshing is
    // then the main action.
    if (busy && !failed && !publishing && !watching)
        m.spinner = true;
    else if (!publishing && !watching && !failed)
        m.refresh = true;

    // The mute note wins when the device cannot capture either.
    if (!busy && available && !live && !publishing && !watching && (!s.canCapture || s.globallyMuted))
        m.note = s.globallyMuted ? QStringLiteral("房间静音期间无法发起共享") : QStringLiteral("此设备可以观看他人的共享");

    if (publishing) {
        m.action = ScreeningRoomAction::stopSharing;
        m.actionEnabled = !stopping;
    } else if (watching) {
        m.action = ScreeningRoomAction::returnOrExitWatching;
        m.actionEnabled = true;
        m.exitWatchEnabled = !stopping;
    } else if (failed) {
        m.action = ScreeningRoomAction::refreshAfterFailure;
        m.actionEnabled = true;
    } else if (!busy && available && !ownElsewhere && live) {
        m.action = ScreeningRoomAction::watch;
        m.actionEnabled = !full;
    } else if (!busy && available && !ownElsewhere && s.canCapture) {
        // Reached only without a live share: a live one was taken by the branch above or is the
        // member's own, which ownElsewhere rules out.
        m.action = ScreeningRoomAction::share;
        m.actionEnabled = !s.globallyMuted;
    }
    return m;
}
