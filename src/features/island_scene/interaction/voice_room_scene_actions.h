#pragma once

// Entering and leaving a voice room from the scene. A room with a password, or one whose direct
// entry is refused with VOICE_ROOM_PASSWORD_REQUIRED, gets the password prompt; every step checks
// again that the scene is still the one the action started in (island, member, mounted runtime,
// visible and in the foreground) and does nothing once it is not.

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class VoiceRoomSceneActionCoordinator final {
public:
    using EnterRoom = std::function<QCoro::Task<bool>(QString roomId, std::optional<QString> password)>;
    using LeaveRoom = std::function<QCoro::Task<std::optional<bool>>(QString roomId)>;
    using StillCurrent = std::function<bool()>;
    // Shows the password prompt titled with the room's name; `submit` tries one password and
    // answers whether the room was entered. Completes when the prompt closes.
    using SubmitPassword = std::function<QCoro::Task<bool>(QString password)>;
    using AskPassword = std::function<QCoro::Task<void>(QString title, SubmitPassword submit)>;

    static constexpr char passwordRequiredCode[] = "VOICE_ROOM_PASSWORD_REQUIRED";

    // In the room by its id, or listed among its participants.
    [[nodiscard]] static bool isCurrent(const std::optional<QString> &currentMemberId,
                                        const std::optional<QString> &currentRoomId, const IslandSceneVoiceRoom &room);

    // Other API failures end the action silently (the voice-rooms controller keeps them); other
    // errors pass on.
    [[nodiscard]] static QCoro::Task<void> enter(bool roomIsCurrent, StillCurrent stillCurrent, EnterRoom enterRoom,
                                                 AskPassword askPassword, IslandSceneVoiceRoom room);
    [[nodiscard]] static QCoro::Task<void> leave(LeaveRoom leaveRoom, IslandSceneVoiceRoom room);
};
