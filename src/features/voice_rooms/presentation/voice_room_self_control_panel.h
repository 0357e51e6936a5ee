#pragma once

#include "core/livekit/voice_runtime_status.h"

#include <QWidget>

#include <functional>

class VantrelButton;
class VantrelIconButton;
class VantrelText;

// The member's own call controls inside the room line: the microphone button (its label and
// tooltip follow whether the microphone is on, off or unconfirmed), the sound settings, leave
// ("退出通话", or "离开" when narrow), and the lines that explain a demo room, an administrator's
// mute, an unconfirmed microphone or a refused permission.
class VoiceRoomSelfControlPanel final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        VoiceRuntimeStatus status;
        bool liveKit = false;
        bool busy = false;
        bool globallyMuted = false;
        std::function<void()> openSoundSettings;
        std::function<void()> leave;
        std::function<void()> toggleMicrophone;
    };

    explicit VoiceRoomSelfControlPanel(Inputs inputs, QWidget *parent = nullptr);

    [[nodiscard]] VantrelButton *microphoneButton() const { return _microphone; }
    [[nodiscard]] VantrelButton *leaveButton() const { return _leave; }

    // Whether the microphone button may be pressed with this status.
    [[nodiscard]] static bool microphoneEnabled(const VoiceRuntimeStatus &status, bool busy, bool globallyMuted);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Inputs _in;
    VantrelButton *_microphone = nullptr;
    VantrelButton *_leave = nullptr;
};
