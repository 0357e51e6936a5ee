/*
 * Builds one participant's row and runs the administrator actions started from its menu. The menu
 * calls handleAdminAction(), which either toggles the global mute or goes through moveFlow() to
 * get a target room first; both requests run in runAction(), the one place that sets and clears
 * _busy. sync() redraws the buttons from the preference and the two progress flags, so it has to
 * follow a change to them. The row may be destroyed during a wait, so a coroutine that touches it
 * afterwards checks a QPointer first.
 */
#include "features/voice_rooms/presentation/voice_room_participant_row.h"

#include "base/async/outcome.h"
#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_dialog.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_list_row.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/elided_label.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "features/media/presentation/vantrel_user_avatar.h"
#include "features/voice_rooms/controllers/voice_rooms_panel_projection.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>


namespace {

namespace T = VantrelControlTokens;

constexpr int kRowHeight = 48;

QString occupancy(const VoiceRoom &room)
{
    // Three active participants and a capacity of 8 give "3/8 人". The suffix depends on
    // voiceRoomAcceptsParticipant() and not on these two numbers, so it can follow 3/8 as well.
    QString text = QString::number(room.activeParticipants().size()) + QLatin1Char('/') + QString::number(room.capacity)
                   + QStringLiteral(" 人");
    if (!voiceRoomAcceptsParticipant(room))
        text += QStringLiteral(" · 已满");
    return text;
}

} // namespace

QCoro::Task<std::optional<QString>> chooseVoiceRoomMoveTarget(QWidget *parent, const VoiceRoomParticipant &participant,
                                                              const QList<VoiceRoom> &targets)
{
    // The parent is the whole window, so destroying a row inside it does not take the dialog
    // along. participant and targets are references and are read only before the wait below; keep
    // it so, since the caller's objects may be gone afterwards.
    QPointer<VantrelDialog> dialog = new VantrelDialog(
        {.title = QStringLiteral("移动 ") + participant.displayName, .key = QStringLiteral("voice-room-move-dialog"), .width = 360},
        parent ? parent->window() : nullptr);
    // Shared by the click handlers and this coroutine, so the choice can be read after the wait
    // even if the dialog has been destroyed.
    auto selected = std::make_shared<std::optional<QString>>();
    QList<VantrelListRow *> rows;
    for (const VoiceRoom &room : targets) {
        auto *row = new VantrelListRow({.title = room.name, .subtitles = {occupancy(room)},
                                        .key = QStringLiteral("voice-room-move-target-") + room.id,
                                        .icon = VantrelIcon::meetingRoom, .clickable = true, .subtitleLines = 1},
                                       dialog);
        row->setEnabled(voiceRoomAcceptsParticipant(room));
        rows.append(row);
        dialog->bodyLayout()->addWidget(row);
    }
    // This is a second loop because each handler copies the rows list and needs it complete;
    // connecting in the first loop would give earlier rows a shorter list, and their clicks would
    // miss later check marks.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString id = targets[i].id;
        QObject::connect(rows[i], &VantrelListRow::clicked, dialog, [rows, i, id, selected, dialog] {
            *selected = id;
            for (qsizetype j = 0; j < rows.size(); ++j)
                rows[j]->setTrailing(j == i ? new VantrelIconLabel(VantrelIcon::checkCircle, T::accent, 20) : nullptr);
            // The confirm button is created after these handlers are connected, so it is looked up
            // by name at click time; the string must match the key given below.
            if (auto *button = dialog->findChild<VantrelButton *>(QStringLiteral("voice-room-move-confirm")))
                button->setEnabled(true);
        });
    }
    auto *cancel = dialog->addAction({.text = QStringLiteral("取消"), .key = QStringLiteral("voice-room-move-cancel")});
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
    auto *accept = dialog->addAction({.text = QStringLiteral("确认移动"), .kind = VantrelButton::Kind::primary,
                                      .key = QStringLiteral("voice-room-move-confirm")});
    // Enabled by the first pick, so confirming implies that selected holds a room id.
    accept->setEnabled(false);
    QObject::connect(accept, &QAbstractButton::clicked, dialog, &QDialog::accept);
    auto answering = openForResult(dialog);
    const int result = co_await std::move(answering);
    co_return result == QDialog::Accepted ? *selected : std::nullopt;
}

VoiceRoomParticipantRow::VoiceRoomParticipantRow(Inputs inputs, QWidget *parent) : QWidget(parent), _in(std::move(inputs))
{
    setObjectName(QStringLiteral("voice-participant-") + _in.roomId + QLatin1Char('-') + _in.participant.memberId);
    setMinimumHeight(kRowHeight);
    const auto theme = VantrelTheme::of(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new VantrelUserAvatar({.seed = _in.participant.memberId,
                                          .label = _in.participant.displayName,
                                          .radius = 14,
                                          .avatarMediaId = _in.participant.avatarMediaId,
                                          .islandId = _in.islandId,
                                          .controller = _in.avatars},
                                         this));
    auto *name = new ElidedLabel(_in.participant.displayName, this);
    name->setObjectName(QStringLiteral("voice-participant-name"));
    row->addWidget(name, 1);
    // The member's own row ends here: _volume and _admin stay null, which sync() and users of the
    // accessors must allow for.
    if (_in.self) {
        row->addWidget(new VantrelText(QStringLiteral("自己"), VantrelText::tinted(theme->textTheme.labelMedium, T::mutedInk), this));
        return;
    }
    // The mark is built once from the participant passed in. setPreference() changes only the
    // local preference, so it neither adds nor removes this mark.
    if (_in.participant.isGloballyMuted) {
        auto *mark = new VantrelIconLabel(VantrelIcon::micOff, theme->colorScheme.error, 18, this);
        mark->setToolTip(QStringLiteral("已被管理员全局禁麦"));
        mark->setObjectName(QStringLiteral("voice-participant-global-mute"));
        row->addWidget(mark);
    }
    _volume = new VantrelIconButton({.icon = VantrelIcon::tune, .label = QStringLiteral("调整成员音量"),
                                     .key = QStringLiteral("voice-participant-volume")},
                                    this);
    connect(_volume, &QAbstractButton::clicked, this, [this] {
        if (_in.openSoundSettings)
            _in.openSoundSettings();
    });
    row->addWidget(_volume);
    if (_in.manager) {
        const QPointer<VoiceRoomParticipantRow> self(this);
        _admin = new VantrelSecondaryMenuButton(
            {.tooltip = QStringLiteral("管理员操作"),
             .icon = VantrelIcon::moreVert,
             .items =
                 [self] {
                     QList<VantrelSecondaryMenuItem> items;
                     if (!self)
                         return items;
                     const bool muted = self->_in.participant.isGloballyMuted;
                     // Icon and label show the action to come, not the current state: a muted
                     // participant gets the entry that lifts the mute.
                     items.append({.icon = muted ? VantrelIcon::mic : VantrelIcon::micOff,
                                   .label = muted ? QStringLiteral("解除全局禁麦") : QStringLiteral("全局禁麦"),
                                   .value = int(AdminAction::toggleGlobalMute),
                                   .key = QStringLiteral("voice-participant-global-mute-toggle")});
                     items.append({.icon = VantrelIcon::meetingRoom,
                                   .label = QStringLiteral("移动到其他语音房"),
                                   .value = int(AdminAction::move),
                                   .enabled = !self->_in.moveTargets.isEmpty(),
                                   .key = QStringLiteral("voice-participant-move")});
                     return items;
                 },
             .onSelected =
                 [self](const QVariant &value) {
                     if (self)
                         (void)self->handleAdminAction(AdminAction(value.toInt()));
                 },
             .key = QStringLiteral("voice-participant-admin")},
            this);
        row->addWidget(_admin);
    }
    sync();
}

void VoiceRoomParticipantRow::setPreference(const RemoteParticipantAudioPreference &preference)
{
    _in.preference = preference;
    sync();
}

void VoiceRoomParticipantRow::sync()
{
    if (_volume)
        _volume->setIconGlyph(_in.preference.locallyMuted ? VantrelIcon::volumeOff : VantrelIcon::tune);
    if (_admin) {
        _admin->setMenuEnabled(!_busy);
        // The sync glyph stands for a running request; while a target is being chosen the usual
        // dots stay.
        if (auto *button = _admin->iconButton())
            button->setIconGlyph(_busy && !_choosingTarget ? VantrelIcon::sync : VantrelIcon::moreVert);
    }
}

QCoro::Task<void> VoiceRoomParticipantRow::handleAdminAction(AdminAction action)
{
    // Checked here and not only through the menu, because the method is public and can be called
    // on rows that have no menu.
    if (_busy || _in.self || !_in.manager)
        co_return;
    if (action == AdminAction::toggleGlobalMute) {
        // The wanted state is fixed before the request starts: a participant who is muted now
        // leads to a call with false.
        const bool muted = !_in.participant.isGloballyMuted;
        auto mute = _in.setGlobalMute;
        auto running = runAction([mute, muted]() -> QCoro::Task<bool> {
            if (!mute)
                co_return false;
            co_return co_await mute(muted);
        });
        co_await std::move(running);
        co_return;
    }
    auto moving = moveFlow();
    co_await std::move(moving);
}

// action is taken by value because the lambdas passed in are coroutines whose captures live in the
// function object. The copy in this frame keeps those captures alive until the wait ends, even if
// the row is destroyed meanwhile.
QCoro::Task<void> VoiceRoomParticipantRow::runAction(std::function<QCoro::Task<bool>()> action)
{
    // moveFlow() arrives here after a wait of its own, during which another action may have
    // started.
    if (_busy)
        co_return;
    QPointer<VoiceRoomParticipantRow> self(this);
    _busy = true;
    sync();
    (void)co_await async::attempt(async::invokeTask(action)); // failures show in the voice rooms state
    if (!self)
        co_return;
    // Also reached when the action failed, so the menu becomes usable again.
    _busy = false;
    sync();
}

QCoro::Task<void> VoiceRoomParticipantRow::moveFlow()
{
    QPointer<VoiceRoomParticipantRow> self(this);
    _choosingTarget = true;
    sync();
    std::optional<QString> chosen;
    if (_in.chooseTarget) {
        auto choosing = _in.chooseTarget(_in.participant, _in.moveTargets);
        chosen = co_await std::move(choosing);
    } else {
        auto choosing = chooseVoiceRoomMoveTarget(this, _in.participant, _in.moveTargets);
        chosen = co_await std::move(choosing);
    }
    if (!self)
        co_return;
    // Cleared before the checks below, so a cancelled choice restores the row as well.
    _choosingTarget = false;
    sync();
    if (!chosen || _in.self || !_in.manager)
        co_return;
    // Points into _in.moveTargets and is used only before the next wait; the request gets its own
    // copy of the id.
    const VoiceRoom *target = nullptr;
    // chooseTarget may be the caller's own and return some other id, so the answer is matched
    // against moveTargets; an unknown room or one that accepts nobody sends nothing.
    for (const VoiceRoom &room : _in.moveTargets) {
        if (room.id == *chosen)
            target = &room;
    }
    if (!target || !voiceRoomAcceptsParticipant(*target))
        co_return; // filled up or closed since the dialog opened
    auto move = _in.move;
    const QString id = *chosen;
    auto running = runAction([move, id]() -> QCoro::Task<bool> {
        if (!move)
            co_return false;
        co_return co_await move(id);
    });
    co_await std::move(running);
}
