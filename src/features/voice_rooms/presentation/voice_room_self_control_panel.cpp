/*
 * Builds the call controls once, in the constructor, from a snapshot of the inputs; afterwards
 * just the leave label changes, with the width. A changed status therefore needs a new panel,
 * which VoiceRoomsPanel creates on its next rebuild. The microphone button follows three cases,
 * on, off and unconfirmed, and the static microphoneEnabled decides whether it can be pressed.
 * Clicks leave through the callbacks kept in the inputs, so nothing here touches the runtime
 * directly.
 */
#include "features/voice_rooms/presentation/voice_room_self_control_panel.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "design/widgets/wrapping_row_layout.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kWideLeave = 300;

// Reconnecting counts as being in the call, so the microphone line stays visible through a dropped
// connection.
bool inCallState(const VoiceRuntimeStatus &status)
{
    return status.connectionState == VoiceRuntimeConnectionState::connected
           || status.connectionState == VoiceRuntimeConnectionState::reconnecting;
}

// Both refusals give the same advice in the constructor and suppress the on/off line.
bool permissionRefused(const VoiceRuntimeStatus &status)
{
    return status.micPermission == MicPermissionState::denied || status.micPermission == MicPermissionState::unavailable;
}

} // namespace

bool VoiceRoomSelfControlPanel::microphoneEnabled(const VoiceRuntimeStatus &status, bool busy, bool globallyMuted)
{
    // An unconfirmed microphone is treated as possibly on, so the member can still try to switch
    // it off.
    const bool possiblyOn = status.micEnabled || !status.microphoneStateKnown;
    const bool knownOff = status.microphoneStateKnown && !status.micEnabled;
    // While reconnecting, a microphone that is known to be off cannot be turned on, but one that
    // may be on can be turned off.
    const bool stateAllows = status.connectionState == VoiceRuntimeConnectionState::connected
                             || (status.connectionState == VoiceRuntimeConnectionState::reconnecting && possiblyOn);
    // The administrator's mute blocks just the way to "on": connected, known off and muted gives
    // false, while connected, on and muted gives true, so the member can still close the
    // microphone.
    return !busy && stateAllows && !(knownOff && globallyMuted);
}

VoiceRoomSelfControlPanel::VoiceRoomSelfControlPanel(Inputs inputs, QWidget *parent)
    : QWidget(parent), _in(std::move(inputs))
{
    setObjectName(QStringLiteral("voice-room-self-controls"));
    const auto theme = VantrelTheme::of(this);
    const VoiceRuntimeStatus &s = _in.status;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(6);
    const VantrelTextStyle muted = VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk);
    const VantrelTextStyle error = VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.error);

    // The plain on/off line gives way when a note further down explains the microphone instead:
    // unconfirmed state, administrator's mute or refused permission.
    if (s.microphoneStateKnown && inCallState(s) && !_in.globallyMuted && !permissionRefused(s)) {
        auto *line = new QHBoxLayout();
        line->setSpacing(6);
        line->addWidget(new VantrelIconLabel(s.micEnabled ? VantrelIcon::mic : VantrelIcon::micOff, T::accent, 16, this));
        auto *text = new VantrelText(s.micEnabled ? QStringLiteral("麦克风已开启") : QStringLiteral("麦克风已静音"), muted, this);
        text->setObjectName(QStringLiteral("voice-microphone-status"));
        text->setAccessibleName(text->text());
        line->addWidget(text, 1);
        column->addLayout(line);
    }

    auto *controls = new QWidget(this);
    auto *row = new WrappingRowLayout(8);
    controls->setLayout(row);
    // An unconfirmed state is not "on" even if micEnabled is set; its label and tooltip are
    // replaced by the retry wording below.
    const bool on = s.micEnabled && s.microphoneStateKnown;
    QString label = on ? QStringLiteral("静音") : QStringLiteral("开麦");
    QString tooltip = on ? QStringLiteral("关闭麦克风") : QStringLiteral("打开麦克风");
    if (!s.microphoneStateKnown) {
        label = QStringLiteral("重试关麦");
        tooltip = QStringLiteral("重试关闭麦克风");
    }
    // Unconfirmed gives a primary button with the open microphone icon, because pressing it
    // retries the switch-off.
    _microphone = new VantrelButton({.text = label,
                                     .kind = on ? VantrelButton::Kind::secondary : VantrelButton::Kind::primary,
                                     .icon = (s.micEnabled || !s.microphoneStateKnown) ? VantrelIcon::mic : VantrelIcon::micOff,
                                     .key = QStringLiteral("voice-microphone-toggle")},
                                    controls);
    _microphone->setToolTip(tooltip);
    _microphone->setEnabled(microphoneEnabled(s, _in.busy, _in.globallyMuted));
    connect(_microphone, &QAbstractButton::clicked, this, [this] {
        if (_in.toggleMicrophone)
            _in.toggleMicrophone();
    });
    row->addWidget(_microphone);
    auto *settings = new VantrelIconButton({.icon = VantrelIcon::tune, .label = QStringLiteral("声音设置"),
                                            .key = QStringLiteral("voice-audio-settings-toggle"), .size = {40, 40}},
                                           controls);
    connect(settings, &QAbstractButton::clicked, this, [this] {
        if (_in.openSoundSettings)
            _in.openSoundSettings();
    });
    row->addWidget(settings);
    _leave = new VantrelButton({.text = QStringLiteral("退出通话"), .kind = VantrelButton::Kind::destructive,
                                .icon = VantrelIcon::callEnd, .key = QStringLiteral("voice-room-leave")},
                               controls);
    _leave->setToolTip(QStringLiteral("退出通话"));
    _leave->setEnabled(!_in.busy);
    connect(_leave, &QAbstractButton::clicked, this, [this] {
        if (_in.leave)
            _in.leave();
    });
    row->addWidget(_leave);
    column->addWidget(controls);

    // Adds its line at the end of the column, so the order of the calls below is the order on
    // screen. Several notes can show together, for example the demo note and the administrator's
    // mute.
    const auto note = [&](const QString &text, const VantrelTextStyle &style, const QString &key) {
        auto *line = new VantrelText(text, style, this);
        line->setObjectName(key);
        column->addWidget(line);
    };
    if (!_in.liveKit)
        note(QStringLiteral("本地演示，不会传输声音"), muted, QStringLiteral("voice-demo-note"));
    if (_in.globallyMuted)
        note(QStringLiteral("管理员已将你静音"), error, QStringLiteral("voice-globally-muted"));
    if (!s.microphoneStateKnown)
        note(QStringLiteral("麦克风状态待确认，请重试关麦"), error, QStringLiteral("voice-microphone-unknown"));
    if (permissionRefused(s))
        note(QStringLiteral("请允许使用麦克风，或检查设备是否被占用"), muted, QStringLiteral("voice-microphone-permission"));
}

void VoiceRoomSelfControlPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // At a width of 300 the long label is used, at 299 the short one. The tooltip and object name
    // stay the same in both cases.
    _leave->setText(event->size().width() >= kWideLeave ? QStringLiteral("退出通话") : QStringLiteral("离开"));
}
