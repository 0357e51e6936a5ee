#pragma once

#include "features/voice_rooms/controllers/voice_rooms_controller_hooks.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class VoiceRuntime;

// The member's own microphone and input device, always for the room the runtime belongs to. Each
// operation resolves to whether the runtime did what was asked; failures show as the message of
// the room's runtime status, never as exceptions. A result that arrives after the member left,
// entered another room or the runtime moved is dropped.
class VoiceRoomsRuntimeDeviceCoordinator final
    : public std::enable_shared_from_this<VoiceRoomsRuntimeDeviceCoordinator> {
public:
    VoiceRoomsRuntimeDeviceCoordinator(std::shared_ptr<VoiceRuntime> runtime, VoiceRoomsControllerHooks hooks);

    // Off when on or unknown (also while reconnecting), on when known off and not muted for
    // everybody.
    QCoro::Task<bool> toggleMicrophone(QString roomId);
    QCoro::Task<bool> selectAudioInputDevice(QString roomId, QString deviceId);
    QCoro::Task<bool> refreshAudioInputs(QString roomId);

private:
    // The snapshot still describes the current state's runtime side.
    [[nodiscard]] bool owns(const VoiceRoomsState &snapshot) const;
    [[nodiscard]] VoiceRuntimeStatus guardStatus(const VoiceRuntimeStatus &status) const;
    void writeMicrophoneStatus(const QString &roomId, const VoiceRuntimeStatus &status);
    QCoro::Task<bool> runDeviceOperation(QString roomId, bool selection, std::function<QCoro::Task<VoiceRuntimeStatus>()> operation);

    std::shared_ptr<VoiceRuntime> _runtime;
    VoiceRoomsControllerHooks _hooks;
};
