#pragma once

#include "base/async/scheduler.h"
#include "features/voice_rooms/controllers/voice_rooms_state.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class VantrelIconButton;
class VantrelSlider;
class VantrelText;

// The local listening controls of one remote participant: a mute button, and where the client
// sets per-participant volume a slider with its percentage and a reset to 100 %, else a note.
// While the thumb moves the latest value is applied at most every 100 ms; the end of the drag
// and the reset apply at once, and the view then falls back to the preference. Under the row
// the apply messages of the preference (mute first, then a different volume message).
class VoiceParticipantListeningControls final : public QWidget {
    Q_OBJECT

public:
    static constexpr async::Millis throttle{100};

    struct Inputs {
        RemoteParticipantAudioPreference preference;
        bool volumeSupported = false;
        std::function<QCoro::Task<void>()> toggleMute;
        std::function<QCoro::Task<void>(double)> setVolume;
        std::shared_ptr<async::Scheduler> scheduler;
        QString key; // the object name
    };

    explicit VoiceParticipantListeningControls(Inputs inputs, QWidget *parent = nullptr);
    ~VoiceParticipantListeningControls() override;

    // A newer preference of the same participant; the preview, if any, stays.
    void setPreference(const RemoteParticipantAudioPreference &preference);

    // What the slider does: a move previews, the end of a drag (or the reset) flushes.
    void preview(double value);
    void flush(double value);
    [[nodiscard]] double shownValue() const;
    [[nodiscard]] QString percentText() const;
    [[nodiscard]] std::optional<double> previewValue() const { return _preview; }
    [[nodiscard]] VantrelSlider *slider() const { return _slider; }
    [[nodiscard]] VantrelIconButton *muteButton() const { return _mute; }
    [[nodiscard]] QStringList messages() const;

private:
    void sync();
    QCoro::Task<void> apply(double value, bool clearPreview);
    QCoro::Task<void> runToggleMute();

    Inputs _in;
    std::optional<double> _preview;
    async::ScopedTimer _timer;
    bool _timerRunning = false;
    bool _muting = false;
    VantrelIconButton *_mute = nullptr;
    VantrelSlider *_slider = nullptr;
    QLabel *_percent = nullptr;
    VantrelIconButton *_reset = nullptr;
    VantrelText *_unsupported = nullptr;
    VantrelText *_muteMessage = nullptr;
    VantrelText *_volumeMessage = nullptr;
};

// The text under the controls for an apply state: pending, failed and unsupported give the
// message or their own default; applied and no state give none.
[[nodiscard]] std::optional<QString> voiceListeningApplyMessage(std::optional<VoiceParticipantAudioApplyState> state,
                                                                const std::optional<QString> &message);
