#pragma once

// The settings of a voice room (or screening room) about to be placed: name, capacity and an
// optional password. "放置" closes with the settings; "取消" or dismissing gives none. A password
// that is required but blank keeps the dialog open with "请输入房间密码。".

#include "features/island_scene/interaction/voice_room_settings.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class VoiceRoomConfigDialog final : public QDialog {
    Q_OBJECT

public:
    explicit VoiceRoomConfigDialog(bool screeningRoom, QWidget *parent = nullptr);

    // Set once "放置" was accepted.
    [[nodiscard]] const std::optional<IslandSceneVoiceRoomConfig> &config() const { return _config; }
    [[nodiscard]] QString defaultName() const;
    void place();

    // Modal; none when cancelled.
    [[nodiscard]] static std::optional<IslandSceneVoiceRoomConfig> ask(bool screeningRoom, QWidget *parent);

private:
    void updateCapacityText();

    bool _screening = false;
    std::optional<IslandSceneVoiceRoomConfig> _config;
    QLineEdit *_name = nullptr;
    QSlider *_capacity = nullptr;
    QLabel *_capacityText = nullptr;
    QCheckBox *_passwordRequired = nullptr;
    QLineEdit *_password = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_place = nullptr;
};
