#pragma once

#include "core/livekit/voice_runtime_operations.h"
#include "features/voice_rooms/controllers/voice_rooms_controller_hooks.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace async {
class Scheduler;
}
class VoiceRoomsRepository;
class VoiceRoomsRuntimeRecoveryCoordinator;
class VoiceRuntime;

// Follows a move an administrator forced on the member: confirms it against the service's room
// list, adopts a move the conferencing service made itself (within 2 s), or reconnects the runtime
// to the target with a fresh grant and the microphone as it was. Moves run one at a time and only
// the newest counts; a manual entry, leave or resume cancels it. The pending move lives in the
// state so that the panel can show it and resume it.
class VoiceRoomsForcedMoveCoordinator final : public std::enable_shared_from_this<VoiceRoomsForcedMoveCoordinator> {
public:
    static constexpr std::chrono::milliseconds serverMoveWait{2000};
    // Reads of the rooms made again, 250 ms more apart each time, when another list read
    // superseded the one that confirms the move.
    static constexpr int supersededReadRetries = 3;

    struct Dependencies {
        std::shared_ptr<VoiceRoomsRepository> repository;
        std::shared_ptr<VoiceRuntime> runtime;
        std::shared_ptr<async::Scheduler> scheduler;
        std::shared_ptr<VoiceRoomsRuntimeRecoveryCoordinator> recovery;
        VoiceRoomsControllerHooks hooks;
    };

    explicit VoiceRoomsForcedMoveCoordinator(Dependencies dependencies);

    // True when the runtime ended in the target room and the move is finished.
    QCoro::Task<bool> handle(QString sourceRoomId, QString memberId, QString targetRoomId);
    // The pending move again when it targets this room; nothing otherwise.
    std::optional<QCoro::Task<bool>> resumePending(const QString &roomId);
    void cancelForManualAction(const QString &roomId);
    void dispose();

private:
    QCoro::Task<bool> perform(VoiceRoomForcedMove move, quint64 generation);
    QCoro::Task<std::optional<VoiceRuntimeStatus>> awaitServerRoomMove(QString livekitRoomName, quint64 generation);
    QCoro::Task<bool> connectTarget(VoiceRoomForcedMove move, quint64 generation);
    [[nodiscard]] bool authorityConfirms(const VoiceRoomsState &state, const VoiceRoomForcedMove &move) const;
    void finish(const VoiceRoomForcedMove &move);
    void writeError(const QString &roomId, const QString &message);
    void releaseRecoverySuppression(const VoiceRoomForcedMove &move);
    [[nodiscard]] bool current(quint64 generation) const { return generation == _generation; }

    Dependencies _d;
    VoiceRuntimeLifecycleQueue _queue;
    quint64 _generation = 0;
};
