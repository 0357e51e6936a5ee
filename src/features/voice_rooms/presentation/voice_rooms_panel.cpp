/*
 * Shows an island's voice rooms as a column of cards built from a snapshot of the controller's
 * state. Controller and membership changes lead to onChanged, which compares the new snapshot with
 * the stored one and then either refreshes the audio preferences or rebuilds the whole content.
 * The build methods read the stored projection and membership, so both must be set before rebuild
 * runs. Highlight tweens and expanded participant lists are keyed by room id outside the widgets,
 * which lets them survive a rebuild. Button handlers capture ids and a weak controller or the
 * panel itself, and look up current state when they run.
 */
#include "features/voice_rooms/presentation/voice_rooms_panel.h"

#include "base/async/outcome.h"
#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_dialog.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_tween.h"
#include "design/shell/manual_refresh_button.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "design/widgets/themed_text_line.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_members/controllers/island_members_controller.h"
#include "features/voice_rooms/presentation/voice_room_password_dialog.h"
#include "features/islands/domain/island_role_permissions.h"
#include "features/islands/presentation/island_panel_state_text.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/presentation/voice_room_name_dialog.h"
#include "features/voice_rooms/presentation/voice_room_participant_row.h"
#include "features/voice_rooms/presentation/voice_room_self_control_panel.h"
#include "shared/copy/client_messages.h"

#include <QHBoxLayout>
#include <cmath>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

// Number of participant rows shown before the list has to be expanded; the toggle appears from the
// fifth participant on.
constexpr int kCollapsedParticipants = 4;
// Compared by exact text with the controller's sync notice. A match moves the notice from the body
// into the header's info button; any difference in wording would show it as an ordinary notice
// line.
const QString kLeaveCleanupNotice = QStringLiteral("已离开语音房，远端连接清理仍待确认。");

// Length of the highlight change before VantrelMotion::duration has adjusted it for this widget.
constexpr int kHighlightMs = 130;
constexpr QRgb kHighlightFill = 0xFFE3F0FC;

// Blends channel by channel, alpha included, and rounds to the nearest integer: from 100 to 200 at
// t = 0.25 gives 125. At 0 and 1 the result is exactly one of the two inputs.
QRgb mix(QRgb from, QRgb to, double t)
{
    const auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return qRgba(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)), channel(qBlue(from), qBlue(to)),
                 channel(qAlpha(from), qAlpha(to)));
}

} // namespace

// A room's card: pale glass when plain, an accent tint and border while the member is in it,
// entering, reconnecting or leaving; `mix` runs between the two looks (0 plain, 1 highlighted).
class VoiceRoomLineFrame final : public QWidget {
public:
    VoiceRoomLineFrame(double mix, QWidget *parent) : QWidget(parent), _mix(mix) {}
    // Colours the icon at once, so that it matches the frame even when no animation step follows.
    void setIcon(VantrelIconLabel *icon)
    {
        _icon = icon;
        syncIcon();
    }
    // Called for each tween step. The dynamic property mirrors the value for readers outside the
    // class, and the icon is recoloured together with the frame so that both stay in step.
    void setMix(double mix)
    {
        _mix = mix;
        setProperty("highlightMix", mix);
        syncIcon();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the 1 px border on whole pixels, which keeps it sharp with
        // antialiasing on.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // The border widens with the highlight as well as changing colour: 1 px when plain, 1.25
        // px halfway, 1.5 px when highlighted.
        painter.setPen(QPen(QColor::fromRgba(mix(T::glassBorder, T::accent, _mix)), 1 + 0.5 * _mix));
        painter.setBrush(QColor::fromRgba(mix(T::glassFill, kHighlightFill, _mix)));
        painter.drawRoundedRect(box, T::rowRadius, T::rowRadius);
    }

private:
    void syncIcon()
    {
        // The icon is empty until setIcon is called, and the QPointer clears itself if the label
        // is destroyed before the frame.
        if (_icon)
            _icon->setColour(mix(T::slate, T::accent, _mix));
    }

    double _mix;
    QPointer<VantrelIconLabel> _icon;
};

namespace {

// Phases without wording of their own fall back to the general entering text, so a new phase still
// shows something readable.
QString entryPhaseText(VoiceRoomEntryPhase phase)
{
    switch (phase) {
    case VoiceRoomEntryPhase::authorizing: return QStringLiteral("正在加入…");
    case VoiceRoomEntryPhase::connecting: return QStringLiteral("正在连接语音");
    case VoiceRoomEntryPhase::enablingMicrophone: return QStringLiteral("正在打开麦克风");
    default: return QStringLiteral("正在进入语音房");
    }
}

// The text style is looked up through the parent, so pass the widget the line will live in. An
// empty key leaves the object name unset.
VantrelText *textLine(const QString &text, QRgb colour, QWidget *parent, const QString &key = {})
{
    auto *line = new VantrelText(text, VantrelText::tinted(VantrelTheme::of(parent)->textTheme.bodySmall, colour), parent);
    if (!key.isEmpty())
        line->setObjectName(key);
    return line;
}

// A recorded failure supplies both the message and its request id; without one the fallback text
// is shown and no id. The titles arrive as UTF-8 char pointers, hence fromUtf8.
QWidget *stateText(const char *title, const char *fallback, const VoiceRoomFailure &failure, QWidget *parent)
{
    return new IslandPanelStateText(QString::fromUtf8(title), failure ? failure->message() : QString::fromUtf8(fallback),
                                    failure ? failure->requestId() : std::nullopt, parent);
}

} // namespace

// The default prompt behind VoiceRoomsPanel::enterRoom. The dialog retries inside itself, so this
// resumes once, when it has closed.
QCoro::Task<bool> askVoiceRoomPassword(QWidget *parent, QString title, std::function<QCoro::Task<bool>(QString)> submit,
                                       std::function<std::optional<QString>()> failure)
{
    // Parented to the top-level window rather than to the calling widget, so replacing or deleting
    // that widget does not take the dialog with it.
    QPointer<VoiceRoomPasswordDialog> dialog =
        new VoiceRoomPasswordDialog(std::move(title), std::move(submit), std::move(failure), parent ? parent->window() : nullptr);
    auto answering = openForResult(dialog);
    const int result = co_await std::move(answering);
    // Cancelling and other ways of closing give a result different from Accepted and so count as
    // not entered.
    co_return result == QDialog::Accepted;
}

VoiceRoomsPanel::VoiceRoomsPanel(Dependencies dependencies, QWidget *parent) : QWidget(parent), _d(std::move(dependencies))
{
    setObjectName(QStringLiteral("voice-rooms-panel"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // With this panel as the receiver, Qt drops the connection when the panel is destroyed, even
    // if the shared controller lives on.
    connect(_d.controller.get(), &VoiceRoomsController::changed, this, &VoiceRoomsPanel::onChanged);
    if (_d.members)
        connect(_d.members.get(), &IslandMembersController::changed, this, &VoiceRoomsPanel::onChanged);
    // The first call finds nothing built yet and so creates the initial content.
    onChanged();
}

VoiceRoomsPanel::~VoiceRoomsPanel() = default;

// Answers whether the panel still belongs to the session it was opened for; without an isCurrent
// callback a controller that is not disposed is enough. Asynchronous work asks this again after
// waiting, because the answer can change meanwhile.
bool VoiceRoomsPanel::current() const
{
    return !_d.controller->isDisposed() && (!_d.isCurrent || _d.isCurrent());
}

// With no members controller the fixed membership is used, or a default one. With a controller
// that does not know the member's own entry yet, the default is returned and ready is not set
// here, which matters because the join button depends on it.
VoiceRoomsPanel::Membership VoiceRoomsPanel::membership() const
{
    Membership m;
    if (!_d.members)
        return _d.fixedMembership.value_or(m);
    if (const auto &mine = _d.members->state().myMembership) {
        m.memberId = mine->member.id;
        m.userId = mine->member.user.id;
        m.role = mine->member.role;
        m.ready = true;
    }
    return m;
}

// Uses the membership stored by the last onChanged, so the controls on screen agree with the
// snapshot they were built from.
bool VoiceRoomsPanel::manager() const
{
    return IslandRolePermissions::isOwnerOrAdmin(_membership.role);
}

// The single entry point for changes. It avoids a rebuild when nothing visible in the snapshot
// differs, because a rebuild replaces every widget in the content.
void VoiceRoomsPanel::onChanged()
{
    const VoiceRoomsPanelProjection projection = VoiceRoomsPanelProjection::of(*_d.controller);
    const Membership member = membership();
    // Set before the preferences are read, either by syncPreferences or while the participant rows
    // are built, so that they are looked up for the right user.
    _d.controller->configurePreferenceOwner(member.userId);
    // Audio preferences are pushed into the existing rows on this path, since they can change
    // while projection and membership compare equal. _built covers the first call, when the stored
    // snapshot may happen to equal the new one.
    if (_built && projection == _projection && member == _membership) {
        syncPreferences();
        return;
    }
    _projection = projection;
    _membership = member;
    rebuild();
    scheduleAutoResume();
}

// Finds the member through the "memberId" property that buildParticipants puts on the row. A row
// without it would be given the preference of an empty id.
void VoiceRoomsPanel::syncPreferences()
{
    const VoiceRoomsState &state = _d.controller->state();
    for (const auto &row : std::as_const(_rows)) {
        if (row)
            row->setPreference(state.audioPreference(row->property("memberId").toString()));
    }
}

// Tries to restore the runtime by itself, at most once per room for the life of this panel: ids
// are added to _autoResumed and not removed. After a failed attempt the member has to use the
// button on the card.
void VoiceRoomsPanel::scheduleAutoResume()
{
    const std::optional<QString> candidate = voiceRoomAutoResumeCandidate(_projection, _membership.memberId);
    if (!candidate || _autoResumed.contains(*candidate))
        return;
    // Marked before the timer is started, so further changes arriving before it fires do not queue
    // a second attempt.
    _autoResumed.insert(*candidate);
    const QString roomId = *candidate;
    // The zero timer leaves the controller's change signal before calling back into the
    // controller. With this panel as context, the call is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, [this, roomId] {
        const VoiceRoomsPanelProjection now = VoiceRoomsPanelProjection::of(*_d.controller);
        const Membership member = membership();
        // State may have moved on since the timer was set, so the candidate is worked out afresh.
        // An empty candidate also differs from roomId and ends the attempt.
        if (!current() || voiceRoomAutoResumeCandidate(now, member.memberId) != roomId)
            return;
        (void)_d.controller->resumeAuthorizedRuntime(member.memberId, roomId);
    });
}

// Builds the new content completely, then swaps it for the old one in the same layout position.
void VoiceRoomsPanel::rebuild()
{
    ++_rebuilds;
    _built = true;
    // Both are refilled by the build methods. Clearing the lines first means a tween step looks up
    // the new frame for its room, not the one about to be deleted.
    _rows.clear();
    _lines.clear();
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(buildHeader());
    layout->addWidget(buildBody());
    const bool loaded = _projection.status == VoiceRoomsStatus::ready || _projection.status == VoiceRoomsStatus::empty;
    if (_projection.canLoadMore && loaded) {
        auto *more = new VantrelButton({.text = _projection.loadingMore ? QStringLiteral("正在载入更多…")
                                                                        : QStringLiteral("载入更多语音房"),
                                        .kind = VantrelButton::Kind::secondary,
                                        .key = QStringLiteral("voice-rooms-load-more"),
                                        .stretch = true},
                                       content);
        // Loading another page waits for a refresh, a room action or an entry in progress, so that
        // it does not overlap with them.
        more->setEnabled(!_projection.loadingMore && !_projection.isRefreshing && !_projection.mutatingRoomId
                         && !isVoiceRoomEntryInProgress(_projection.entryPhase));
        const std::weak_ptr<VoiceRoomsController> weak = _d.controller;
        connect(more, &QAbstractButton::clicked, this, [weak] {
            if (const auto controller = weak.lock())
                (void)controller->loadMore();
        });
        layout->addWidget(more);
    }
    if (_projection.loadMoreFailure) {
        layout->addWidget(new IslandPanelStateText(QStringLiteral("载入更多语音房失败"), _projection.loadMoreFailure->message(),
                                                   _projection.loadMoreFailure->requestId(), content));
    }
    layout->addStretch(1);
    if (_content) {
        delete _column->replaceWidget(_content, content); // the caller owns the replaced item
        // Hidden at once because deleteLater waits for the event loop, and until then the old
        // content would still be visible beside the new.
        _content->hide();
        // Deletion has to be deferred: rebuild can be running inside the click handler of a button
        // in the old content, such as the participants toggle.
        _content->deleteLater();
    } else {
        _column->addWidget(content);
    }
    _content = content;
    // Drops tweens of rooms that no longer have a card. While the list is loading there are no
    // cards at all, so the tweens go too, and cards that come back take their look without
    // animating.
    for (auto it = _highlights.begin(); it != _highlights.end();) {
        if (_lines.contains(it.key())) {
            ++it;
        } else {
            it = _highlights.erase(it);
        }
    }
}

// Returns the mix a new frame should start with and starts the animation if the look has changed.
// For a plain room being entered, the tween holds 0, gets the target 1, and the new frame begins
// near 0 and is moved on by the steps.
double VoiceRoomsPanel::highlightFor(const QString &roomId, bool highlighted)
{
    const double target = highlighted ? 1 : 0;
    // Without a scheduler there is nothing to drive a tween, so the final look applies
    // immediately.
    if (!_d.scheduler)
        return target;
    auto it = _highlights.find(roomId);
    if (it == _highlights.end()) {
        // A room seen for the first time takes its look at once.
        it = _highlights.insert(roomId, std::make_shared<VantrelTween>(_d.scheduler, target));
        VantrelTween *tween = it->get();
        // The frame is looked up by room id on each step because a rebuild replaces it while the
        // tween lives on. The raw tween pointer is deliberate: a shared pointer inside the tween's
        // own callback would keep it alive forever.
        tween->setOnStep([this, roomId, tween] {
            if (VoiceRoomLineFrame *line = _lines.value(roomId))
                line->setMix(tween->value());
        });
    }
    // Animates just on a change of target, so a rebuild halfway through continues the running
    // animation instead of restarting it.
    if ((*it)->target() != target)
        (*it)->animateTo(target, VantrelMotion::duration(this, kHighlightMs), QEasingCurve(QEasingCurve::OutCubic));
    return (*it)->value();
}

QWidget *VoiceRoomsPanel::buildHeader()
{
    auto *header = new QWidget();
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(2, 0, 0, 0);
    row->setSpacing(6);
    const bool loaded = _projection.status == VoiceRoomsStatus::ready || _projection.status == VoiceRoomsStatus::empty;
    // The count stays blank until a list has loaded, so that "0 个房间" is not shown while nothing is
    // known yet.
    auto *title = textLine(loaded ? QString::number(_projection.rooms.size()) + QStringLiteral(" 个房间") : QString(),
                           T::mutedInk, header, QStringLiteral("voice-rooms-count"));
    row->addWidget(title, 1, Qt::AlignVCenter);
    // This one notice gets a button with a dialog instead of a line of text; buildNotices leaves
    // it out for the same reason.
    if (_projection.liveKitSyncNotice == kLeaveCleanupNotice) {
        auto *exit = new VantrelIconButton({.icon = VantrelIcon::info, .label = QStringLiteral("查看退出确认状态"),
                                            .key = QStringLiteral("voice-room-exit-status"), .size = {40, 40}},
                                           header);
        // The dialog belongs to the window and deletes itself on closing, so it stays open when a
        // rebuild replaces the header and its button.
        connect(exit, &QAbstractButton::clicked, this, [this] {
            auto *dialog = new VantrelDialog({.title = QStringLiteral("你已退出通话"), .key = QStringLiteral("voice-room-exit-dialog")},
                                             window());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->bodyLayout()->addWidget(textLine(
                QStringLiteral("麦克风已关闭。语音服务的远端清理仍待确认，这条状态会保留，不会自动重新加入通话。"), T::ink, dialog));
            auto *ok = dialog->addAction({.text = QStringLiteral("知道了"), .kind = VantrelButton::Kind::primary});
            connect(ok, &QAbstractButton::clicked, dialog, &QDialog::accept);
            dialog->open();
        });
        row->addWidget(exit);
    }
    const std::weak_ptr<VoiceRoomsController> weak = _d.controller;
    RefreshAction action;
    // During the first load the action stays empty, so the button is given nothing to run.
    if (_projection.status != VoiceRoomsStatus::loading) {
        action = [weak]() -> QCoro::Task<void> {
            if (const auto controller = weak.lock()) {
                // The locked controller is held in the coroutine frame and stays alive until the
                // refresh settles. The outcome is not read here; the failure callback below takes
                // it from the controller's state.
                const auto refreshed = controller->refresh();
                co_await refreshed.whenSettled();
            }
        };
    }
    auto *refresh = new ManualRefreshButton(
        {.tooltip = QStringLiteral("刷新语音房间"),
         .refresh = std::move(action),
         .failure = [weak]() -> std::optional<ApiFailure> {
             // Reads the live state, not the stored projection, because it is meant to report the
             // refresh that has just finished.
             const auto controller = weak.lock();
             if (!controller || !controller->state().refreshFailure)
                 return std::nullopt;
             return *controller->state().refreshFailure;
         },
         .busy = _projection.isRefreshing},
        header);
    refresh->setObjectName(QStringLiteral("voice-rooms-refresh"));
    row->addWidget(refresh);
    return header;
}

// Collects the messages that stand above the room list. Several can show at once, in the order
// action, refresh, sync.
QWidget *VoiceRoomsPanel::buildNotices(QWidget *parent)
{
    auto *notices = new QWidget(parent);
    auto *column = new QVBoxLayout(notices);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QRgb error = VantrelTheme::of(parent)->colorScheme.error;
    if (_projection.actionFailure)
        column->addWidget(textLine(_projection.actionFailure->message(), error, notices, QStringLiteral("voice-rooms-action-failure")));
    // Transient read failures are left out of the body.
    if (_projection.refreshFailure && !_projection.refreshFailure->isTransientReadFailure())
        column->addWidget(textLine(ClientMessages::syncFailure(_projection.refreshFailure->message()), error, notices,
                                   QStringLiteral("voice-rooms-refresh-failure")));
    if (_projection.liveKitSyncNotice && _projection.liveKitSyncNotice != kLeaveCleanupNotice)
        column->addWidget(textLine(*_projection.liveKitSyncNotice, T::mutedInk, notices, QStringLiteral("voice-rooms-sync-notice")));
    // An empty box is hidden so that the body's layout does not spend its spacing on it. It
    // already has a parent here, so making it visible does not open a separate window.
    notices->setVisible(column->count() > 0);
    return notices;
}

QWidget *VoiceRoomsPanel::buildEmpty(QWidget *parent)
{
    auto *empty = new QWidget(parent);
    auto *column = new QVBoxLayout(empty);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Members who cannot create rooms get an explanation and no button.
    if (!manager()) {
        column->addWidget(new IslandPanelStateText(QStringLiteral("这里还没有语音房"),
                                                   QStringLiteral("管理员创建房间后，就可以一起聊天了。"), std::nullopt, empty));
        return empty;
    }
    column->addWidget(new IslandPanelStateText(QStringLiteral("这里还没有语音房"),
                                               QStringLiteral("创建一个房间，邀请岛民一起聊天。"), std::nullopt, empty));
    auto *create = new VantrelButton({.text = QStringLiteral("创建语音房"), .kind = VantrelButton::Kind::primary,
                                      .icon = VantrelIcon::add, .key = QStringLiteral("voice-rooms-create")},
                                     empty);
    const std::weak_ptr<VoiceRoomsController> weak = _d.controller;
    const QString islandId = _d.islandId;
    connect(create, &QAbstractButton::clicked, this, [weak, islandId] {
        const auto controller = weak.lock();
        if (!controller)
            return;
        // A room created from here starts with these fixed values, including a capacity of 8; the
        // island id is the one part taken from the panel.
        VoiceRoomPlacement placement;
        placement.islandId = islandId;
        placement.assetKey = QStringLiteral("voice-room-basic");
        placement.position = {0.72, 0.58};
        placement.rotation = 180;
        placement.capacity = 8;
        (void)controller->createRoom(std::move(placement));
    });
    column->addWidget(create, 0, Qt::AlignLeft);
    return empty;
}

// Turns the status into one of the possible bodies. Notices are built for the two loaded states;
// the failed states show their reason through stateText. The body has no parent until rebuild adds
// it to the layout.
QWidget *VoiceRoomsPanel::buildBody()
{
    auto *body = new QWidget();
    body->setObjectName(QStringLiteral("voice-rooms-body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    switch (_projection.status) {
    case VoiceRoomsStatus::loading:
        column->setContentsMargins(0, 16, 0, 16);
        column->addWidget(busyBar(body, 48), 0, Qt::AlignCenter);
        break;
    case VoiceRoomsStatus::ready:
        column->addWidget(buildNotices(body));
        for (const VoiceRoom &room : voiceRoomsCurrentFirst(_projection))
            column->addWidget(buildLine(room, body));
        break;
    case VoiceRoomsStatus::empty:
        column->addWidget(buildNotices(body));
        column->addWidget(buildEmpty(body));
        break;
    case VoiceRoomsStatus::offline:
        column->addWidget(stateText("暂时连不上语音服务", "暂时无法连接，请检查网络后重试。", _projection.failure, body));
        break;
    case VoiceRoomsStatus::forbidden:
        column->addWidget(stateText("暂无语音房间权限", "当前账号还不能查看这座岛的语音房。", _projection.failure, body));
        break;
    case VoiceRoomsStatus::notFound:
        column->addWidget(stateText("没有找到语音房间", "当前岛或房间可能不可用。", _projection.failure, body));
        break;
    case VoiceRoomsStatus::error:
        column->addWidget(stateText("语音房间还不可用", "暂时无法读取内容，请刷新后重试。", _projection.failure, body));
        break;
    }
    return body;
}

// Works out the flags first, then shows one group of controls, tested in this order: leaving,
// entering, closed, join, recovery, in the call. The order matters because the flags overlap; a
// closed room, for example, may still hold the member as an active participant.
QWidget *VoiceRoomsPanel::buildLine(const VoiceRoom &room, QWidget *parent)
{
    const VoiceRoomsPanelProjection &p = _projection;
    const QList<VoiceRoomParticipant> active = room.activeParticipants();
    const std::optional<QString> &memberId = _membership.memberId;
    // True while any room is being changed, so the buttons that use it are disabled on the other
    // cards as well.
    const bool busy = p.mutatingRoomId.has_value();
    const bool leaving = p.mutatingRoomId == room.id && p.action == VoiceRoomAction::leave;
    // The last token counts just for the room it was issued for; other cards must not take over
    // its mode or identity.
    const VoiceRoomTokenRef token = p.lastTokenRoomId == room.id ? p.lastToken : nullptr;
    std::optional<VoiceRuntimeStatus> status;
    // While leaving, the runtime may have let go of its room id already. Its status is then still
    // credited to the room being left, which is how the card can tell that the call has ended.
    if (p.runtimeRoomId == room.id || (!p.runtimeRoomId && leaving))
        status = p.runtimeStatus;
    const VoiceRoomEntryPhase phase = p.entryRoomId == room.id ? p.entryPhase : VoiceRoomEntryPhase::idle;
    const bool selfActive = memberId && std::any_of(active.begin(), active.end(), [&](const VoiceRoomParticipant &participant) {
                                return participant.memberId == *memberId;
                            });
    const bool mock = token && token->mode == VoiceRoomTokenMode::mock;
    // A mock token counts as being in the call without any runtime connection. Leaving overrides
    // both, so the card stops showing a call as soon as the exit starts.
    const bool inCall = !leaving && ((status && status->connectionState == VoiceRuntimeConnectionState::connected) || mock);
    const bool entering = isVoiceRoomEntryInProgress(phase);
    const bool reconnecting = status && status->connectionState == VoiceRuntimeConnectionState::reconnecting;
    // The room lists this member as active, but this device has no working connection to show for
    // it. A demo room has no runtime to recover and is excluded.
    const bool needsRecovery = selfActive && !entering && !inCall && voiceRoomNeedsRuntimeRecovery(status) && !mock;
    const bool highlighted = inCall || entering || reconnecting || leaving;
    const bool closed = isVoiceRoomClosed(room);
    // The identity in the token takes precedence when looking up the administrator's mute; the
    // member id stands in when there is none.
    const std::optional<QString> selfIdentity = token && token->participantIdentity ? token->participantIdentity : memberId;
    const bool globallyMuted = isVoiceRoomParticipantGloballyMuted(active, selfIdentity);
    const bool screening = room.purpose == VoiceRoomPurpose::screening;
    const QString roomId = room.id;
    const std::weak_ptr<VoiceRoomsController> weak = _d.controller;
    const auto theme = VantrelTheme::of(parent);

    // Starts or continues the highlight animation. The second call below finds the target
    // unchanged and just reads the value.
    auto *line = new VoiceRoomLineFrame(highlightFor(room.id, highlighted), parent);
    line->setObjectName(QStringLiteral("voice-room-") + room.id);
    line->setProperty("highlighted", highlighted);
    line->setProperty("highlightMix", highlightFor(room.id, highlighted));
    // Registers the card for the tween steps and marks the room as present, so rebuild keeps its
    // tween.
    _lines.insert(room.id, line);
    auto *column = new QVBoxLayout(line);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    auto *title = new QHBoxLayout();
    title->setSpacing(8);
    auto *icon = new VantrelIconLabel(screening ? VantrelIcon::tv : VantrelIcon::headphones, T::slate, 20, line);
    icon->setAccessibleName(screening ? QStringLiteral("放映厅") : QStringLiteral("语音房"));
    // Replaces the slate given at construction with the colour that fits the current mix.
    line->setIcon(icon);
    title->addWidget(icon);
    auto *name = new VantrelText(room.name, VantrelText::tinted(theme->textTheme.titleSmall, T::slate, QFont::DemiBold), line, 2);
    name->setObjectName(QStringLiteral("voice-room-name"));
    title->addWidget(name, 1);
    if (manager() && !closed) {
        auto *rename = new VantrelIconButton({.icon = VantrelIcon::edit,
                                              .label = screening ? QStringLiteral("重命名放映厅") : QStringLiteral("重命名语音房"),
                                              .key = QStringLiteral("voice-room-rename-") + room.id, .size = {36, 36}, .iconSize = 18},
                                             line);
        rename->setEnabled(!busy);
        connect(rename, &QAbstractButton::clicked, this, [this, roomId] { openRename(roomId); });
        title->addWidget(rename);
    }
    column->addLayout(title);

    auto *facts = new QHBoxLayout();
    facts->setSpacing(6);
    facts->addWidget(textLine(QString::number(active.size()) + QStringLiteral(" / ") + QString::number(room.capacity)
                                  + QStringLiteral(" 人"),
                              T::mutedInk, line, QStringLiteral("voice-room-occupancy")));
    if (room.hasPassword) {
        auto *lock = new VantrelIconLabel(VantrelIcon::lock, T::mutedInk, 14, line);
        lock->setToolTip(QStringLiteral("需要密码"));
        facts->addWidget(lock);
    }
    if (inCall || reconnecting || closed) {
        // The first match wins: a closed room says so even if the call is still connected, and a
        // reconnecting demo room shows the reconnecting text.
        const QString chip = closed ? QStringLiteral("已关闭")
                             : reconnecting ? QStringLiteral("正在重连")
                             : mock        ? QStringLiteral("本地演示")
                                           : QStringLiteral("通话中");
        auto *label = textLine(chip, T::accent, line, QStringLiteral("voice-room-status-chip"));
        label->setStyleSheet(QStringLiteral("background: #EAF5FF; border-radius: 8px; padding: 1px 8px;"));
        facts->addWidget(label);
    }
    facts->addStretch(1);
    column->addLayout(facts);

    if (leaving) {
        // The call is reported as ended when the connection is down and the microphone is
        // confirmed off. Disconnected with an unconfirmed microphone still shows the progress bar.
        const bool ended = status && status->connectionState == VoiceRuntimeConnectionState::disconnected
                           && status->microphoneStateKnown && !status->micEnabled;
        auto *row = new QHBoxLayout();
        if (ended)
            row->addWidget(new VantrelIconLabel(VantrelIcon::check, T::accent, 16, line));
        else
            row->addWidget(busyBar(line, 24));
        auto *text = textLine(ended ? QStringLiteral("通话已结束") : QStringLiteral("正在退出…"), T::ink, line,
                              QStringLiteral("voice-room-leaving"));
        text->setAccessibleName(ended ? QStringLiteral("通话已结束，退出确认中") : QStringLiteral("正在退出"));
        row->addWidget(text, 1);
        column->addLayout(row);
        // Ends the card here, so the screening panel and the participants are not shown while
        // leaving.
        return line;
    }
    if (entering) {
        auto *row = new QHBoxLayout();
        row->addWidget(busyBar(line, 24));
        auto *text = textLine(entryPhaseText(phase), T::ink, line, QStringLiteral("voice-room-entry-progress"));
        text->setAccessibleName(text->text());
        row->addWidget(text, 1);
        auto *cancel = new VantrelButton({.text = QStringLiteral("取消进入"), .kind = VantrelButton::Kind::quiet,
                                          .key = QStringLiteral("voice-room-cancel-entry")},
                                         line);
        // Cancelling an entry is the same request as leaving the room.
        connect(cancel, &QAbstractButton::clicked, this, [weak, roomId] {
            if (const auto controller = weak.lock())
                (void)controller->leave(roomId);
        });
        row->addWidget(cancel);
        column->addLayout(row);
    } else if (closed) {
        column->addWidget(textLine(QStringLiteral("这个房间已关闭"), T::mutedInk, line));
    } else if (!selfActive && !inCall && !reconnecting) {
        // Neither active nor connected here, so the card offers to join; a screening room first
        // says what joining is good for.
        if (screening)
            column->addWidget(textLine(QStringLiteral("加入通话后可观看或分享屏幕"), T::mutedInk, line));
        auto *join = new VantrelButton({.text = _membership.ready ? QStringLiteral("加入通话") : QStringLiteral("正在确认成员身份"),
                                        .kind = VantrelButton::Kind::primary,
                                        .icon = VantrelIcon::login,
                                        .key = QStringLiteral("voice-room-join-") + room.id},
                                       line);
        join->setToolTip(QStringLiteral("加入通话"));
        // Joining waits until the member's own membership is known, and the button text says so
        // meanwhile.
        join->setEnabled(!busy && _membership.ready);
        connect(join, &QAbstractButton::clicked, this, [this, roomId] { (void)enterRoom(roomId); });
        column->addWidget(join, 0, Qt::AlignLeft);
    } else if (needsRecovery) {
        // A status that forbids automatic recovery is read as the call running on another device.
        // That wording then replaces the runtime's own message, because taking over disconnects
        // the other device.
        const bool anotherDevice = status && !status->automaticRecoveryAllowed;
        QString explanation = QStringLiteral("语音连接已中断，可以重新连接。");
        if (anotherDevice)
            explanation = QStringLiteral("正在另一台设备通话。切回后，那台设备会断开。");
        else if (status && status->message)
            explanation = *status->message;
        column->addWidget(textLine(explanation, T::ink, line, QStringLiteral("voice-room-recovery-text")));
        // Used while busy. Other actions leave it empty and the button falls back to "正在连接…".
        std::optional<QString> busyLabel;
        if (p.action == VoiceRoomAction::resume)
            busyLabel = QStringLiteral("正在重新连接语音");
        else if (p.action == VoiceRoomAction::forcedMove)
            busyLabel = QStringLiteral("正在切换语音房");
        auto *row = new QHBoxLayout();
        auto *resume = new VantrelButton({.text = busy ? busyLabel.value_or(QStringLiteral("正在连接…"))
                                                       : anotherDevice ? QStringLiteral("切回本设备")
                                                                       : QStringLiteral("重新连接语音"),
                                          .kind = VantrelButton::Kind::primary,
                                          .key = QStringLiteral("voice-room-resume-") + room.id},
                                         line);
        resume->setEnabled(!busy);
        resume->setBusy(busy);
        // Copied because memberId refers to the panel's stored membership, which may have changed
        // by the time of the click.
        const std::optional<QString> member = memberId;
        connect(resume, &QAbstractButton::clicked, this, [weak, roomId, member] {
            const auto controller = weak.lock();
            if (!controller)
                return;
            // With a known member id the resume is tied to that member; otherwise just the room is
            // given.
            if (member)
                (void)controller->resumeAuthorizedRuntime(member, roomId);
            else
                (void)controller->resumeRuntime(roomId);
        });
        row->addWidget(resume);
        auto *leave = new VantrelButton({.text = QStringLiteral("退出通话"), .key = QStringLiteral("voice-room-recovery-leave")}, line);
        leave->setEnabled(!busy);
        connect(leave, &QAbstractButton::clicked, this, [weak, roomId] {
            if (const auto controller = weak.lock())
                (void)controller->leave(roomId);
        });
        row->addWidget(leave);
        row->addStretch(1);
        column->addLayout(row);
    } else {
        // The runtime's message appears here for an error or an unconfirmed microphone. In other
        // states it is left out, since the controls already describe them.
        if (status && status->message
            && (status->connectionState == VoiceRuntimeConnectionState::error || !status->microphoneStateKnown))
            column->addWidget(textLine(*status->message, theme->colorScheme.error, line, QStringLiteral("voice-room-runtime-message")));
        const auto leaveAction = [weak, roomId] {
            if (const auto controller = weak.lock())
                (void)controller->leave(roomId);
        };
        // With no runtime status there is no microphone to show, so leaving is the one control. A
        // demo call without a status ends up here.
        if (!status) {
            auto *leave = new VantrelButton({.text = QStringLiteral("退出通话"), .key = QStringLiteral("voice-room-leave")}, line);
            leave->setEnabled(!busy);
            connect(leave, &QAbstractButton::clicked, this, leaveAction);
            column->addWidget(leave, 0, Qt::AlignLeft);
        } else {
            // Taken as a copy, so the card keeps the opener it was built with;
            // setSoundSettingsOpener rebuilds the cards for that reason. The empty value passed on
            // means no particular member.
            auto open = _d.openSoundSettings;
            column->addWidget(new VoiceRoomSelfControlPanel(
                {.status = *status,
                 .liveKit = token && token->mode == VoiceRoomTokenMode::livekit,
                 .busy = busy,
                 .globallyMuted = globallyMuted,
                 .openSoundSettings = [open] { if (open) open(std::nullopt); },
                 .leave = leaveAction,
                 .toggleMicrophone =
                     [weak, roomId] {
                         if (const auto controller = weak.lock())
                             (void)controller->toggleMic(roomId);
                     }},
                line));
        }
    }
    if (_d.screeningPanel && screening) {
        // Asked again on each rebuild, with the new card as parent. A null result adds nothing.
        if (QWidget *panel = _d.screeningPanel(room, line))
            column->addWidget(panel);
    }
    // Names are listed while the member is in the call or reconnecting; from outside, the card
    // gives just the head count.
    if ((inCall || reconnecting) && !active.isEmpty())
        column->addWidget(buildParticipants(room, active, line));
    return line;
}

QWidget *VoiceRoomsPanel::buildParticipants(const VoiceRoom &room, const QList<VoiceRoomParticipant> &active, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("voice-room-participants-") + room.id);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(2);
    const VoiceRoomTokenRef token = _projection.lastTokenRoomId == room.id ? _projection.lastToken : nullptr;
    // Marks the member's own row. The member id comes first here, and the token's identity is used
    // when no membership is known.
    const std::optional<QString> self = _membership.memberId ? _membership.memberId
                                                             : (token ? token->participantIdentity : std::nullopt);
    // A participant can be moved to other loaded rooms that are not closed; the current room is
    // left out.
    QList<VoiceRoom> targets;
    for (const VoiceRoom &other : _projection.rooms) {
        if (other.id != room.id && !isVoiceRoomClosed(other))
            targets.append(other);
    }
    const bool expanded = _expanded.contains(room.id);
    // With 6 active participants the collapsed list shows 4 rows and a toggle; with 4 it shows
    // them all and no toggle.
    const qsizetype shown = expanded ? active.size() : std::min<qsizetype>(active.size(), kCollapsedParticipants);
    const VoiceRoomsState &state = _d.controller->state();
    const std::weak_ptr<VoiceRoomsController> weak = _d.controller;
    for (qsizetype i = 0; i < shown; ++i) {
        const VoiceRoomParticipant &participant = active[i];
        // Copied because the list and the room belong to the caller, while the row's callbacks run
        // much later.
        const QString memberId = participant.memberId;
        const QString roomId = room.id;
        auto open = _d.openSoundSettings;
        auto *row = new VoiceRoomParticipantRow(
            {.islandId = _d.islandId,
             .roomId = room.id,
             .participant = participant,
             .self = self && participant.memberId == *self,
             .manager = manager(),
             .moveTargets = targets,
             .preference = state.audioPreference(memberId),
             .avatars = _d.avatars,
             .setGlobalMute = [weak, memberId, roomId](bool muted) -> QCoro::Task<bool> {
                 // The lock is taken when the action runs and held until it finishes. If the
                 // controller is gone, the row is told that the change did not happen.
                 const auto controller = weak.lock();
                 if (!controller)
                     co_return false;
                 co_return co_await controller->setGlobalMute(memberId, muted, roomId);
             },
             .move = [weak, memberId, roomId](QString target) -> QCoro::Task<bool> {
                 const auto controller = weak.lock();
                 if (!controller)
                     co_return false;
                 co_return co_await controller->moveParticipant(memberId, roomId, target);
             },
             .openSoundSettings = [open, memberId] { if (open) open(memberId); },
             .chooseTarget = {}},
            box);
        // syncPreferences finds the member through this property when it updates the row in place.
        row->setProperty("memberId", memberId);
        _rows.append(row);
        column->addWidget(row);
    }
    if (active.size() > kCollapsedParticipants) {
        auto *toggle = new VantrelButton({.text = expanded ? QStringLiteral("收起成员")
                                                           : QStringLiteral("查看全部 ") + QString::number(active.size()) + QStringLiteral(" 人"),
                                          .kind = VantrelButton::Kind::quiet,
                                          .icon = VantrelIcon::expandMore,
                                          .key = QStringLiteral("voice-room-participants-toggle")},
                                         box);
        const QString roomId = room.id;
        connect(toggle, &QAbstractButton::clicked, this, [this, roomId] {
            // remove returns false when the id was not in the set, so one click expands and the
            // next collapses.
            if (!_expanded.remove(roomId))
                _expanded.insert(roomId);
            // Called directly because expansion is not part of the projection; onChanged would see
            // no difference and leave the list as it is.
            rebuild();
        });
        column->addWidget(toggle, 0, Qt::AlignLeft);
    }
    return box;
}

// Enters a room and asks for a password when one is needed: at once if the room is marked as
// protected, otherwise after an attempt that was refused for lack of one. Returns true once the
// entry has succeeded.
QCoro::Task<bool> VoiceRoomsPanel::enterRoom(QString roomId)
{
    if (!current())
        co_return false;
    QPointer<VoiceRoomsPanel> self(this);
    // Held strongly so that the controller's state can still be read after the wait, even if the
    // panel has been deleted.
    const std::shared_ptr<VoiceRoomsController> controller = _d.controller;
    const VoiceRoom *room = controller->state().room(roomId);
    if (!room)
        co_return false;
    // Copied before waiting, because the room pointer leads into the controller's state and may
    // not outlive a change to it.
    const QString title = room->name;
    if (!room->hasPassword) {
        // Remembered so that a failure left over from an earlier action is not taken for the
        // result of this attempt.
        const VoiceRoomFailure before = controller->state().actionFailure;
        auto entering = controller->enterRoom(roomId);
        const bool entered = co_await std::move(entering);
        // The self check comes before current(), since the panel's members cannot be touched once
        // it is deleted.
        if (entered || !self || !current())
            co_return entered;
        const VoiceRoomFailure after = controller->state().actionFailure;
        // The prompt follows just when the failure belongs to this room, is new and has the
        // password code. This covers a room whose password was set after the list was loaded.
        // Other failures end here.
        if (controller->entryFailureRoomId() != roomId || after == before || !after
            || after->code() != QStringLiteral("VOICE_ROOM_PASSWORD_REQUIRED"))
            co_return false;
    }
    const std::weak_ptr<VoiceRoomsController> weak = controller;
    // May run several times while the prompt is open, so each try checks again that panel,
    // controller and session still apply.
    std::function<QCoro::Task<bool>(QString)> submit = [self, weak, roomId](QString password) -> QCoro::Task<bool> {
        const auto alive = weak.lock();
        if (!self || !alive || !self->current())
            co_return false;
        co_return co_await alive->enterRoom(roomId, password);
    };
    // Read by the prompt after a failed try. Once the session has changed, no message is given, so
    // an unrelated failure is not shown.
    std::function<std::optional<QString>()> failure = [self, weak]() -> std::optional<QString> {
        const auto alive = weak.lock();
        if (!self || !alive || !self->current() || !alive->state().actionFailure)
            return std::nullopt;
        return alive->state().actionFailure->message();
    };
    // A prompt supplied through the dependencies replaces the standard dialog; both receive the
    // same callbacks.
    PasswordPrompt prompt = _d.askPassword ? _d.askPassword : PasswordPrompt(askVoiceRoomPassword);
    auto asking = prompt(this, title, std::move(submit), std::move(failure));
    co_return co_await std::move(asking);
}

void VoiceRoomsPanel::setSoundSettingsOpener(std::function<void(std::optional<QString> memberId)> open)
{
    _d.openSoundSettings = std::move(open);
    // Existing cards hold copies of the old opener and the projection does not include it, so the
    // stored snapshot is declared invalid to force a rebuild.
    _built = false;
    onChanged();
}

void VoiceRoomsPanel::openRename(const QString &roomId)
{
    // Looked up again at the time of the click: the room may be gone, or the member may no longer
    // be a manager, since the button was built.
    const VoiceRoom *room = _d.controller->state().room(roomId);
    if (!room || !manager())
        return;
    QPointer<VoiceRoomsPanel> self(this);
    const std::weak_ptr<VoiceRoomsController> weak = _d.controller;
    const QString islandId = _d.islandId;
    // The name is passed in now, while the callbacks keep just ids, because the room pointer is
    // not valid for as long as the dialog is open.
    auto *dialog = new VoiceRoomNameDialog(
        room->name,
        [self, weak, islandId, roomId](QString name) -> QCoro::Task<bool> {
            // Saving stops without a request if the panel, the controller or the session has gone
            // while the dialog was open.
            const auto alive = weak.lock();
            if (!self || !alive || !self->current())
                co_return false;
            VoiceRoomUpdate update;
            update.islandId = islandId;
            update.voiceRoomId = roomId;
            update.name = name;
            co_return co_await alive->updateRoom(std::move(update));
        },
        [self, weak]() -> std::optional<QString> {
            const auto alive = weak.lock();
            // Unlike the password prompt, a changed session gets a message of its own here, so the
            // member learns why saving does not work.
            if (!self || !alive || !self->current())
                return QStringLiteral("当前会话已变化，请重新打开房间");
            if (const auto &failure = alive->state().actionFailure)
                return failure->message();
            return std::nullopt;
        },
        window());
    // The dialog is opened without waiting for a result, so it has to free itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
