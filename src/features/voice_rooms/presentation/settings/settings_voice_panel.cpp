/*
 * Shows the voice settings of the current call: microphone choice, input level, connection state
 * and a volume control for each other member. A change of the controller is reduced to a
 * projection; a different projection rebuilds the whole content, while an equal one only refreshes
 * the listening preferences in the existing controls. Input levels travel separately, through a
 * subscription held only while the panel is active and connected, and go straight to the bar.
 * Handlers inside the content hold the controller weakly and look it up again at each use.
 */
#include "features/voice_rooms/presentation/settings/settings_voice_panel.h"

#include "design/controls/vantrel_choice.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/presentation/voice_participant_listening_controls.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

namespace T = VantrelControlTokens;

// The 8-high rounded bar of the input level.
class LevelBar final : public QWidget {
public:
    explicit LevelBar(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("voice-input-level-meter"));
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The level is a fraction: 1.7 is stored as 1 and -0.2 as 0, so the bar never paints past its
    // own width. The accessible name is renewed along with the picture.
    void setLevel(double level)
    {
        _level = std::clamp(level, 0.0, 1.0);
        setAccessibleName(voiceInputLevelAccessibleText(_level));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(T::mistBlue));
        painter.drawRoundedRect(rect(), 4, 4);
        painter.setBrush(QColor::fromRgba(T::accent));
        // At level 0.25 and a width of 200 the filled part is 50 wide, over the full-width track
        // painted before it.
        painter.drawRoundedRect(QRectF(0, 0, width() * _level, height()), 4, 4);
    }

private:
    double _level = 0;
};

// Unknown gives an empty text; rebuild leaves the quality line out in that case.
QString qualityText(VoiceRuntimeNetworkQuality quality)
{
    switch (quality) {
    case VoiceRuntimeNetworkQuality::excellent: return QStringLiteral("优秀");
    case VoiceRuntimeNetworkQuality::good: return QStringLiteral("良好");
    case VoiceRuntimeNetworkQuality::poor: return QStringLiteral("较差");
    case VoiceRuntimeNetworkQuality::lost: return QStringLiteral("中断");
    case VoiceRuntimeNetworkQuality::unknown: break;
    }
    return {};
}

QWidget *heading(VantrelIcon icon, const QString &title, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new VantrelIconLabel(icon, T::slate, 21, row));
    layout->addWidget(new VantrelText(title, VantrelText::tinted(VantrelTheme::of(parent)->textTheme.titleMedium, T::slate, QFont::DemiBold), row), 1);
    return row;
}

// The key becomes the object name, which stays empty for lines that nobody needs to look up.
VantrelText *line(const QString &text, QRgb colour, QWidget *parent, const QString &key = {})
{
    auto *label = new VantrelText(text, VantrelText::tinted(VantrelTheme::of(parent)->textTheme.bodyMedium, colour), parent);
    label->setObjectName(key);
    return label;
}

} // namespace

QString voiceInputLevelAccessibleText(double level)
{
    // Rounded to the nearest whole percent: 0.456 reads as 46%.
    const long percent = std::lround(std::clamp(level, 0.0, 1.0) * 100);
    return QStringLiteral("麦克风输入强度 ") + QString::number(percent) + QLatin1Char('%');
}

// The first onChanged is called by hand, because the signal reports only later changes and the
// panel would otherwise start empty.
SettingsVoicePanel::SettingsVoicePanel(Inputs inputs, QWidget *parent) : QWidget(parent), _in(std::move(inputs))
{
    setObjectName(QStringLiteral("settings-voice-panel"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    if (_in.controller)
        connect(_in.controller.get(), &VoiceRoomsController::changed, this, &SettingsVoicePanel::onChanged);
    onChanged();
}

SettingsVoicePanel::~SettingsVoicePanel() = default;

VantrelChoice *SettingsVoicePanel::deviceChoice() const
{
    return _device;
}

// Null for a member who has no controls in the present content.
VoiceParticipantListeningControls *SettingsVoicePanel::listeningControls(const QString &memberId) const
{
    return _controls.value(memberId);
}

// The meter and its subscription follow the active state together, so an inactive panel receives
// no level callbacks.
void SettingsVoicePanel::setActive(bool active)
{
    if (_active == active)
        return;
    _active = active;
    if (_meter)
        _meter->setVisible(_active);
    listenToLevels();
}

// Brings the subscription in line with the present state; it may be called at any time. It needs
// an active panel, a meter with a connected runtime, and a level source.
void SettingsVoicePanel::listenToLevels()
{
    const bool inCall = _meter && _projection.runtimeStatus.isConnected();
    if (!_active || !inCall || !_in.audioLevels) {
        // Assigning an empty subscription lets go of the old one. The level then goes to 0, since
        // no further reading would arrive to move the bar off its last value.
        _levels = {};
        _listening = false;
        showLevel(0);
        return;
    }
    // Already subscribed: a second call must not replace the running subscription. Rebuild clears
    // the flag to force a new one.
    if (_listening)
        return;
    _listening = true;
    // The callback may come after the panel is gone, so it checks a QPointer and does not rely on
    // this.
    const QPointer<SettingsVoicePanel> self(this);
    _levels = _in.audioLevels([self](const VoiceRuntimeAudioLevels &levels) {
        // The microphone state is read at each callback, so muting takes the bar to 0 without a
        // new subscription.
        if (self)
            self->showLevel(self->_projection.runtimeStatus.micEnabled ? levels.localLevel() : 0);
    });
}

void SettingsVoicePanel::showLevel(double level)
{
    _meterLevel = std::clamp(level, 0.0, 1.0);
    if (_meter) {
        // The static cast relies on the name belonging to a LevelBar, as set in its constructor.
        // Giving another widget in the meter this name would make the cast invalid.
        if (auto *bar = _meter->findChild<QWidget *>(QStringLiteral("voice-input-level-meter")))
            static_cast<LevelBar *>(bar)->setLevel(_meterLevel);
    }
}

void SettingsVoicePanel::onChanged()
{
    // Without a controller nothing can change, so the notice is built once.
    if (!_in.controller) {
        if (!_built)
            rebuild();
        return;
    }
    const VoiceRoomsPanelProjection projection = VoiceRoomsPanelProjection::of(*_in.controller);
    // An unchanged projection keeps the widgets, so a control the user is handling is not replaced
    // under the pointer. Preferences are still pushed into it, because this comparison alone does
    // not stand for them.
    if (_built && projection == _projection) {
        const VoiceRoomsState &state = _in.controller->state();
        for (auto it = _controls.cbegin(); it != _controls.cend(); ++it) {
            if (it.value())
                it.value()->setPreference(state.audioPreference(it.key()));
        }
        return;
    }
    // Stored before the rebuild, which reads the call state from this member, as listenToLevels
    // does.
    _projection = projection;
    rebuild();
}

// Builds a new scroll area and swaps it for the old one at the end. The lookups and the level
// subscription are reset first, so that they do not refer to the outgoing widgets.
void SettingsVoicePanel::rebuild()
{
    _built = true;
    _controls.clear();
    _listed.clear();
    _levels = {};
    _listening = false;
    auto *scroll = new VantrelScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings-voice-scroll"));
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(4, 4, 12, 12);
    column->setSpacing(10);
    // Everything below needs the controller, so this case ends early. The subscription was dropped
    // above and there is no meter to feed.
    if (!_in.islandId || !_in.controller) {
        column->addWidget(line(QStringLiteral("进入岛屿后可调整声音设置。"), T::mutedInk, content, QStringLiteral("settings-voice-no-island")));
        column->addStretch(1);
        scroll->setContent(content);
        if (_content) {
            _content->hide();
            _content->deleteLater();
        }
        _column->addWidget(scroll);
        _content = scroll;
        return;
    }
    const VoiceRoomsPanelProjection &p = _projection;
    const VoiceRuntimeStatus &status = p.runtimeStatus;
    // Null both without a runtime room and when the projection has no such room; each later use
    // checks for it.
    const VoiceRoom *room = p.runtimeRoomId ? p.room(*p.runtimeRoomId) : nullptr;
    // The runtime's own identity takes precedence; the last token's identity fills in while the
    // runtime reports none.
    std::optional<QString> local = status.participantIdentity;
    if (!local && p.lastToken)
        local = p.lastToken->participantIdentity;
    QList<VoiceRoomParticipant> members;
    // Without the local identity the user's own entry could not be told from the others, so no
    // members are listed at all.
    if (room && local) {
        for (const VoiceRoomParticipant &participant : room->activeParticipants()) {
            if (participant.memberId == *local)
                continue;
            // The member named by the inputs comes first and the others keep the room's order.
            // With local A, named member C and participants A, B, C, D, the list is C, B, D.
            if (_in.memberId && participant.memberId == *_in.memberId)
                members.prepend(participant);
            else
                members.append(participant);
        }
    }
    const bool inCall = room && status.connectionState == VoiceRuntimeConnectionState::connected;
    // Weak, so that handlers stored in the widgets do not keep the controller alive.
    const std::weak_ptr<VoiceRoomsController> weak = _in.controller;
    // The handlers keep a copy of the id because the room pointer is meant for this build only and
    // the projection is replaced on later changes.
    const QString roomId = room ? room->id : QString();

    column->addWidget(heading(VantrelIcon::mic, QStringLiteral("麦克风"), content));
    if (inCall) {
        // While a room is being changed, neither the device nor the device list can be touched.
        const bool busy = p.mutatingRoomId.has_value();
        auto *deviceRow = new QHBoxLayout();
        _device = new VantrelChoice({.label = QStringLiteral("麦克风设备"), .key = QStringLiteral("voice-input-device")}, content);
        QList<VantrelChoice::Entry> entries;
        for (const AudioInputDeviceSummary &device : status.audioInputs)
            entries.append({device.deviceId, device.label});
        _device->setEntries(entries, status.selectedAudioInputDeviceId,
                            entries.isEmpty() ? QStringLiteral("暂无可用设备") : QStringLiteral("选择麦克风"));
        _device->setEnabled(!busy && !entries.isEmpty());
        // The result is discarded; a new selection shows up here through the controller's changed
        // signal.
        connect(_device, &VantrelChoice::chosen, this, [weak, roomId](const QString &deviceId) {
            if (const auto controller = weak.lock())
                (void)controller->selectAudioInputDevice(roomId, deviceId);
        });
        deviceRow->addWidget(_device, 1);
        auto *refresh = new VantrelIconButton({.icon = VantrelIcon::refresh, .label = QStringLiteral("刷新麦克风设备"),
                                               .key = QStringLiteral("voice-input-refresh")},
                                              content);
        // Stays usable with an empty device list, unlike the choice, since refreshing is the way
        // to fill it.
        refresh->setEnabled(!busy);
        connect(refresh, &QAbstractButton::clicked, this, [weak, roomId] {
            if (const auto controller = weak.lock())
                (void)controller->refreshAudioInputs(roomId);
        });
        deviceRow->addWidget(refresh, 0, Qt::AlignBottom);
        column->addLayout(deviceRow);

        _meter = new QWidget(content);
        auto *meter = new QVBoxLayout(_meter);
        meter->setContentsMargins(0, 0, 0, 0);
        meter->setSpacing(4);
        meter->addWidget(line(QStringLiteral("输入强度"), T::mutedInk, _meter));
        meter->addWidget(new LevelBar(_meter));
        // A rebuild can happen while the panel is inactive, so the new meter takes over the
        // present state.
        _meter->setVisible(_active);
        column->addWidget(_meter);
        column->addWidget(line(status.micEnabled ? QStringLiteral("麦克风已开启") : QStringLiteral("麦克风已静音"), T::ink,
                               content, QStringLiteral("voice-microphone-state")));
        if (status.networkQuality != VoiceRuntimeNetworkQuality::unknown)
            column->addWidget(line(QStringLiteral("连接质量 · ") + qualityText(status.networkQuality), T::ink, content,
                                   QStringLiteral("voice-network-quality")));
        if (status.message)
            column->addWidget(line(*status.message, VantrelTheme::of(this)->colorScheme.error, content,
                                   QStringLiteral("voice-runtime-message")));
    } else {
        column->addWidget(line(QStringLiteral("加入通话后可选择麦克风并查看输入强度。"), T::mutedInk, content,
                               QStringLiteral("voice-not-in-call")));
    }
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #C5DDEF;"));
    column->addWidget(divider);
    column->addWidget(heading(VantrelIcon::speaker, QStringLiteral("扬声器与耳机"), content));
    column->addWidget(line(QStringLiteral("播放设备跟随系统"), T::mutedInk, content));
    // This depends on the member list, not on inCall, so volumes can be shown while the runtime is
    // not connected. The hint for an empty list appears only in a call.
    if (!members.isEmpty()) {
        column->addWidget(line(QStringLiteral("成员音量"), T::slate, content));
        const VoiceRoomsState &state = _in.controller->state();
        // Names the preference owner before a preference is written. The user is asked for at that
        // moment, not when the panel was built, and the owner is left as it is when nobody is
        // signed in.
        const auto bindOwner = [weak, signedIn = _in.signedInUserId] {
            const auto controller = weak.lock();
            if (controller && signedIn) {
                if (const std::optional<QString> user = signedIn())
                    controller->configurePreferenceOwner(user);
            }
        };
        for (const VoiceRoomParticipant &participant : members) {
            const QString memberId = participant.memberId;
            _listed.append(memberId);
            column->addSpacing(6);
            column->addWidget(new VantrelText(participant.displayName,
                                              VantrelText::tinted(VantrelTheme::of(this)->textTheme.titleSmall, T::slate), content));
            auto *controls = new VoiceParticipantListeningControls(
                {.preference = state.audioPreference(memberId),
                 .volumeSupported = _in.volumeSupported,
                 .toggleMute = [weak, memberId, bindOwner]() -> QCoro::Task<void> {
                     bindOwner();
                     const auto controller = weak.lock();
                     if (!controller)
                         co_return;
                     // The mute state is read at the click, so the toggle reverses the current
                     // value even if it changed after the controls were built.
                     const bool muted = controller->state().audioPreference(memberId).locallyMuted;
                     co_await controller->setRemoteParticipantMuted(memberId, !muted);
                 },
                 .setVolume = [weak, memberId, bindOwner](double volume) -> QCoro::Task<void> {
                     bindOwner();
                     // The locked pointer lives in the coroutine's frame and keeps the controller
                     // alive until the awaited call has finished.
                     const auto controller = weak.lock();
                     if (!controller)
                         co_return;
                     co_await controller->setRemoteParticipantVolume(memberId, volume);
                 },
                 .scheduler = _in.scheduler,
                 .key = QStringLiteral("settings-listening-") + memberId},
                content);
            _controls.insert(memberId, controls);
            column->addWidget(controls);
        }
    } else if (inCall) {
        column->addWidget(line(QStringLiteral("其他成员加入通话后，可在这里调整各自音量。"), T::mutedInk, content,
                               QStringLiteral("voice-no-members")));
    }
    column->addStretch(1);
    scroll->setContent(content);
    if (_content) {
        delete _column->replaceWidget(_content, scroll); // the caller owns the replaced item
        // Deletion is deferred because the change that led here may come from a control inside the
        // old content, whose handler is still running.
        _content->hide();
        _content->deleteLater();
    } else {
        _column->addWidget(scroll);
    }
    _content = scroll;
    // Comes last because it needs the new meter; the subscription dropped at the start is taken up
    // again here if the panel is active and in a call.
    listenToLevels();
}
