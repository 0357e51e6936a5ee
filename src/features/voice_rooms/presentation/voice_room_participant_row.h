#pragma once

#include "features/voice_rooms/controllers/voice_rooms_state.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AvatarImageController;
class VantrelIconButton;
class VantrelSecondaryMenuButton;

// One participant of the room the member is in: avatar and name, then "自己" on the member's own
// row; on the others an administrator's-mute mark, a shortcut to their listening volume (the
// sound settings, this member first) and, for owners and admins, a menu to mute them for
// everybody or move them to another room. Failures of those actions land in the voice rooms
// state; the row keeps only whether one is running.
class VoiceRoomParticipantRow final : public QWidget {
    Q_OBJECT

public:
    enum class AdminAction { toggleGlobalMute, move };

    struct Inputs {
        QString islandId;
        QString roomId;
        VoiceRoomParticipant participant;
        bool self = false;
        bool manager = false;
        QList<VoiceRoom> moveTargets; // the island's other open rooms, in list order
        RemoteParticipantAudioPreference preference;
        std::shared_ptr<AvatarImageController> avatars;
        std::function<QCoro::Task<bool>(bool muted)> setGlobalMute;
        std::function<QCoro::Task<bool>(QString targetRoomId)> move;
        std::function<void()> openSoundSettings;
        // Asks for the target room (none: cancelled); the default opens the move dialog.
        std::function<QCoro::Task<std::optional<QString>>(const VoiceRoomParticipant &, const QList<VoiceRoom> &)> chooseTarget;
    };

    explicit VoiceRoomParticipantRow(Inputs inputs, QWidget *parent = nullptr);

    void setPreference(const RemoteParticipantAudioPreference &preference);
    QCoro::Task<void> handleAdminAction(AdminAction action);
    [[nodiscard]] bool isBusy() const { return _busy; }
    [[nodiscard]] bool isChoosingTarget() const { return _choosingTarget; }
    [[nodiscard]] VantrelSecondaryMenuButton *adminMenu() const { return _admin; }
    [[nodiscard]] VantrelIconButton *volumeButton() const { return _volume; }

private:
    QCoro::Task<void> runAction(std::function<QCoro::Task<bool>()> action);
    QCoro::Task<void> moveFlow();
    void sync();

    Inputs _in;
    bool _busy = false;
    bool _choosingTarget = false;
    VantrelIconButton *_volume = nullptr;
    VantrelSecondaryMenuButton *_admin = nullptr;
};

// "移动 <name>": one choice per target room (name over "n/capacity 人", " · 已满" when closed or
// full; only rooms that accept a participant can be chosen); "确认移动" closes with the room id.
QCoro::Task<std::optional<QString>> chooseVoiceRoomMoveTarget(QWidget *parent, const VoiceRoomParticipant &participant,
                                                              const QList<VoiceRoom> &targets);
