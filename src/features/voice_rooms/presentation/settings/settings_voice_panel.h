#pragma once

#include "base/async/scheduler.h"
#include "base/async/subscription.h"
#include "core/livekit/voice_runtime.h"
#include "features/voice_rooms/controllers/voice_rooms_panel_projection.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class VantrelChoice;
class VoiceParticipantListeningControls;
class VoiceRoomsController;

// The sound section of the settings: in a call the microphone device (picker and refresh), the
// live input level while the section is shown, whether the microphone is on, the connection
// quality and the runtime's last message; a note on playback; and for every other member of the
// current room (the given member first) the listening controls. Every change goes through the
// island's voice rooms controller, saved for the signed-in user.
class SettingsVoicePanel final : public QWidget {
    Q_OBJECT

public:
    using LevelSource = std::function<async::Subscription(std::function<void(const VoiceRuntimeAudioLevels &)>)>;

    struct Inputs {
        std::optional<QString> islandId;
        std::optional<QString> memberId; // listed first
        std::shared_ptr<VoiceRoomsController> controller; // null without an island
        LevelSource audioLevels;
        bool volumeSupported = false;
        std::function<std::optional<QString>()> signedInUserId;
        std::shared_ptr<async::Scheduler> scheduler;
    };

    explicit SettingsVoicePanel(Inputs inputs, QWidget *parent = nullptr);
    ~SettingsVoicePanel() override;

    // Whether the section is the one shown: the level meter listens only then.
    void setActive(bool active);
    [[nodiscard]] bool isListeningToLevels() const { return _listening; }
    [[nodiscard]] double meterLevel() const { return _meterLevel; }
    [[nodiscard]] QStringList listedMemberIds() const { return _listed; }
    [[nodiscard]] VantrelChoice *deviceChoice() const;
    [[nodiscard]] VoiceParticipantListeningControls *listeningControls(const QString &memberId) const;

private:
    void onChanged();
    void rebuild();
    void listenToLevels();
    void showLevel(double level);

    Inputs _in;
    bool _active = false;
    bool _built = false;
    VoiceRoomsPanelProjection _projection;
    async::Subscription _levels;
    bool _listening = false;
    double _meterLevel = 0;
    QStringList _listed;
    QVBoxLayout *_column = nullptr;
    QPointer<QWidget> _content;
    QPointer<VantrelChoice> _device;
    QPointer<QWidget> _meter;
    QHash<QString, QPointer<VoiceParticipantListeningControls>> _controls;
};

// "麦克风输入强度 46%" for 0.456: what assistive technology reads for the meter.
[[nodiscard]] QString voiceInputLevelAccessibleText(double level);
