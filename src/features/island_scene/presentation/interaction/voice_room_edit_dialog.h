#pragma once

// Name and capacity of an existing voice room. "保存" closes with the values (a blank name keeps
// the current one); "取消" or dismissing gives none.

#include "design/controls/vantrel_dialog.h"
#include "features/island_scene/interaction/voice_room_settings.h"

#include <optional>

class VantrelTextField;
class VoiceRoomCapacityRow;

class VoiceRoomEditDialog final : public VantrelDialog {
    Q_OBJECT

public:
    VoiceRoomEditDialog(QString currentName, int currentCapacity, QWidget *parent = nullptr);

    [[nodiscard]] const std::optional<VoiceRoomEditConfig> &config() const { return _config; }
    void save();

    [[nodiscard]] static std::optional<VoiceRoomEditConfig> ask(const QString &currentName, int currentCapacity,
                                                                QWidget *parent);

private:
    QString _currentName;
    std::optional<VoiceRoomEditConfig> _config;
    VantrelTextField *_name = nullptr;
    VoiceRoomCapacityRow *_capacity = nullptr;
};
