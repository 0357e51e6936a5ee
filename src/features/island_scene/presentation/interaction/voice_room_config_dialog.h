#pragma once

// The settings of a voice room (or screening room) about to be placed: name, capacity and an
// optional password. "放置" closes with the settings; "取消" or dismissing gives none. A password
// that is required but blank keeps the dialog open with "请输入房间密码。".

#include "design/controls/vantrel_dialog.h"
#include "features/island_scene/interaction/voice_room_settings.h"

#include <optional>

class VantrelSwitch;
class VantrelTextField;
class VoiceRoomCapacityRow;

class VoiceRoomConfigDialog final : public VantrelDialog {
    Q_OBJECT

public:
    explicit VoiceRoomConfigDialog(bool screeningRoom, QWidget *parent = nullptr);

    // Set once "放置" was accepted.
    [[nodiscard]] const std::optional<IslandSceneVoiceRoomConfig> &config() const { return _config; }
    [[nodiscard]] QString defaultName() const;
    // The refusal under the password field; empty when none shows.
    [[nodiscard]] QString error() const;
    void place();

    // Modal; none when cancelled.
    [[nodiscard]] static std::optional<IslandSceneVoiceRoomConfig> ask(bool screeningRoom, QWidget *parent);

private:
    bool _screening = false;
    std::optional<IslandSceneVoiceRoomConfig> _config;
    VantrelTextField *_name = nullptr;
    VoiceRoomCapacityRow *_capacity = nullptr;
    VantrelSwitch *_passwordRequired = nullptr;
    VantrelTextField *_password = nullptr;
};
