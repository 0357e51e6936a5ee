/*
 * Keeps a temporary volume preview in front of the stored preference. Slider moves write the
 * preview and let one 100 ms timer send the newest value; a release or the reset cancels that
 * timer, sends at once and then drops the preview. Handlers change fields first and then call
 * sync(), which redraws icons, thumb, percentage and messages from them. The coroutines hold a
 * QPointer across the wait, because the widget may be destroyed before the caller's task ends.
 */
#include "features/voice_rooms/presentation/voice_participant_listening_controls.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_slider.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "base/async/outcome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

namespace T = VantrelControlTokens;

// NaN would pass through std::clamp unchanged, because comparisons with it are false, so it
// becomes full volume first. Otherwise 1.7 gives 1.0 and -0.2 gives 0.0.
double clamp01(double value)
{
    return std::isnan(value) ? 1.0 : std::clamp(value, 0.0, 1.0);
}

} // namespace

std::optional<QString> voiceListeningApplyMessage(std::optional<VoiceParticipantAudioApplyState> state,
                                                  const std::optional<QString> &message)
{
    if (!state)
        return std::nullopt;
    // Without a default branch a compiler can warn when a state is added. value_or replaces only
    // an absent message; a present but empty one is returned as it is.
    switch (*state) {
    case VoiceParticipantAudioApplyState::pending: return message.value_or(QStringLiteral("对方尚未发送语音。"));
    case VoiceParticipantAudioApplyState::failed: return message.value_or(QStringLiteral("本地收听设置未能应用。"));
    case VoiceParticipantAudioApplyState::unsupported:
        return message.value_or(QStringLiteral("当前平台暂不支持此操作。"));
    case VoiceParticipantAudioApplyState::applied: return std::nullopt;
    }
    return std::nullopt;
}

VoiceParticipantListeningControls::VoiceParticipantListeningControls(Inputs inputs, QWidget *parent)
    : QWidget(parent), _in(std::move(inputs))
{
    setObjectName(_in.key);
    const auto theme = VantrelTheme::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _mute = new VantrelIconButton({.icon = VantrelIcon::volumeUp, .label = QStringLiteral("本地静音"),
                                   .key = QStringLiteral("listening-mute")},
                                  this);
    connect(_mute, &QAbstractButton::clicked, this, [this] { (void)runToggleMute(); });
    row->addWidget(_mute);
    // Slider, percentage and reset are created together or not at all, so sync() tests only
    // _slider before it uses _percent.
    if (_in.volumeSupported) {
        _slider = new VantrelSlider({.key = QStringLiteral("listening-volume"), .accessibleName = QStringLiteral("收听音量")}, this);
        connect(_slider, &VantrelSlider::valueChanged, this, [this](double value) { preview(value); });
        connect(_slider, &VantrelSlider::released, this, [this](double value) { flush(value); });
        row->addWidget(_slider, 1);
        _percent = new QLabel(this);
        _percent->setObjectName(QStringLiteral("listening-percent"));
        _percent->setTextFormat(Qt::PlainText);
        _percent->setFixedWidth(42);
        _percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        _percent->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(T::ink).name()));
        row->addWidget(_percent);
        _reset = new VantrelIconButton({.icon = VantrelIcon::restore, .label = QStringLiteral("恢复默认音量"),
                                        .key = QStringLiteral("listening-reset"), .tone = VantrelIconButton::Tone::quiet},
                                       this);
        // Going through flush() also cancels a throttled drag value that is still waiting, so it
        // cannot follow the reset.
        connect(_reset, &QAbstractButton::clicked, this, [this] { flush(1.0); });
        row->addWidget(_reset);
    } else {
        _unsupported = new VantrelText(QStringLiteral("当前平台暂不支持单独音量"),
                                       VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), this);
        row->addWidget(_unsupported, 1);
    }
    column->addLayout(row);
    const VantrelTextStyle messageStyle = VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk);
    _muteMessage = new VantrelText(QString(), messageStyle, this);
    _muteMessage->setObjectName(QStringLiteral("listening-mute-message"));
    column->addWidget(_muteMessage);
    _volumeMessage = new VantrelText(QString(), messageStyle, this);
    _volumeMessage->setObjectName(QStringLiteral("listening-volume-message"));
    column->addWidget(_volumeMessage);
    sync();
}

VoiceParticipantListeningControls::~VoiceParticipantListeningControls() = default; // the timer goes unapplied

void VoiceParticipantListeningControls::setPreference(const RemoteParticipantAudioPreference &preference)
{
    if (preference == _in.preference)
        return;
    _in.preference = preference;
    sync();
}

double VoiceParticipantListeningControls::shownValue() const
{
    return clamp01(_preview.value_or(_in.preference.volume));
}

QString VoiceParticipantListeningControls::percentText() const
{
    // Rounds to the nearest whole number: 0.554 becomes 55.4 and shows as 55%.
    const long percent = std::clamp(std::lround(shownValue() * 100), 0L, 100L);
    return QString::number(percent) + QLatin1Char('%');
}

QStringList VoiceParticipantListeningControls::messages() const
{
    QStringList all;
    // isHidden() reflects the label's own flag as set in sync(); isVisible() would be false for
    // both labels while the window itself is not shown.
    if (!_muteMessage->isHidden())
        all << _muteMessage->text();
    if (!_volumeMessage->isHidden())
        all << _volumeMessage->text();
    return all;
}

void VoiceParticipantListeningControls::sync()
{
    const bool muted = _in.preference.locallyMuted;
    _mute->setIconGlyph(muted ? VantrelIcon::volumeOff : VantrelIcon::volumeUp);
    _mute->setLabel(muted ? QStringLiteral("取消本地静音") : QStringLiteral("本地静音"));
    _mute->setEnabled(!_muting);
    if (_slider) {
        // During a drag the pointer owns the thumb, and setting it here would pull it away. The
        // percentage is still updated.
        if (!_slider->isDragging())
            _slider->setValue(shownValue());
        _percent->setText(percentText());
    }
    const std::optional<QString> muteMessage =
        voiceListeningApplyMessage(_in.preference.muteApplyState, _in.preference.muteApplyMessage);
    const std::optional<QString> volumeMessage =
        _in.volumeSupported ? voiceListeningApplyMessage(_in.preference.volumeApplyState, _in.preference.volumeApplyMessage)
                            : std::nullopt;
    _muteMessage->setText(muteMessage.value_or(QString()));
    _muteMessage->setVisible(muteMessage.has_value());
    // If both states are pending without a message of their own, both get the same default text,
    // and it appears once, in the mute line.
    const bool showVolume = volumeMessage && volumeMessage != muteMessage;
    _volumeMessage->setText(showVolume ? *volumeMessage : QString());
    _volumeMessage->setVisible(showVolume);
}

void VoiceParticipantListeningControls::preview(double value)
{
    _preview = clamp01(value);
    sync();
    // A running timer needs no restart, because its callback reads _preview and not the value that
    // started it. Moves to 0.2, 0.5 and 0.6 at 0, 40 and 90 ms give one call with 0.6 at about 100
    // ms. Without a scheduler a move is only shown, and the value goes out with flush().
    if (_timerRunning || !_in.scheduler)
        return;
    _timerRunning = true;
    _timer = _in.scheduler->after(throttle, [this] {
        _timerRunning = false;
        if (_preview)
            (void)apply(*_preview, false);
    });
}

void VoiceParticipantListeningControls::flush(double value)
{
    // Cancelling first keeps an older drag value from being sent after the final one. The
    // cancelled callback no longer resets _timerRunning, so that happens here; otherwise preview()
    // would not start a timer again.
    _timer.cancel();
    _timerRunning = false;
    _preview = clamp01(value);
    sync();
    (void)apply(*_preview, true);
}

QCoro::Task<void> VoiceParticipantListeningControls::apply(double value, bool clearPreview)
{
    if (!_in.setVolume)
        co_return;
    QPointer<VoiceParticipantListeningControls> self(this);
    auto applying = async::attempt(async::invokeTask(_in.setVolume, value));
    (void)co_await std::move(applying); // failures show through the preference
    // Throttled calls leave the preview alone, since the drag goes on; only a flush lets the view
    // fall back to the preference.
    if (!self || !clearPreview)
        co_return;
    _preview.reset();
    sync();
}

QCoro::Task<void> VoiceParticipantListeningControls::runToggleMute()
{
    // _muting refuses a second toggle until the first one ends; sync() disables the button from
    // the same flag.
    if (_muting || !_in.toggleMute)
        co_return;
    QPointer<VoiceParticipantListeningControls> self(this);
    _muting = true;
    sync();
    auto toggling = async::attempt(async::invokeTask(_in.toggleMute));
    (void)co_await std::move(toggling);
    if (!self)
        co_return;
    // Reached after a failed toggle too, since attempt() hands the failure back as an outcome;
    // otherwise the button would stay disabled.
    _muting = false;
    sync();
}
