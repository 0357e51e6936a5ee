#pragma once

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_retry_state.h"
#include "features/voice_rooms/controllers/voice_rooms_controller_hooks.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace async {
class Scheduler;
}
class SceneMutationCoordinator;
class VoiceRoomsRepository;
class VoiceRuntime;

template <typename T>
struct VoiceRoomMutateOptions {
    // Called with the result only when the list read after it was applied.
    std::function<void(const T &)> afterSuccess;
    // Awaited with the result before the list is read again.
    std::function<QCoro::Task<void>(T)> applyImmediateResult;
    bool runHook = true;
};

// Every change of an island's voice rooms that is not an entry: creating and changing rooms (a
// scene write through the island's scene-mutation pipeline, except a rename or resize, which is a
// plain request), moving a member, muting one for everybody, and the plain leave of a room entered
// without an attempt. Each resolves to whether the change was made and applied; a failure the
// service gave is the state's action failure. After every success the list is read again and the
// island's other views refreshed. A session reset or disposal makes running work write nothing.
class VoiceRoomsRestMutationCoordinator final : public std::enable_shared_from_this<VoiceRoomsRestMutationCoordinator> {
public:
    struct Dependencies {
        QString islandId;
        std::shared_ptr<VoiceRoomsRepository> repository;
        std::shared_ptr<VoiceRuntime> runtime;
        std::shared_ptr<async::Scheduler> scheduler;
        std::shared_ptr<SceneMutationCoordinator> sceneMutations; // may be null: plain requests only
        VoiceRoomsControllerHooks hooks;
    };

    explicit VoiceRoomsRestMutationCoordinator(Dependencies dependencies);

    QCoro::Task<bool> createRoom(VoiceRoomPlacement placement);
    QCoro::Task<bool> updateRoom(VoiceRoomUpdate update);
    QCoro::Task<bool> moveParticipant(QString memberId, QString sourceRoomId, QString targetRoomId);
    QCoro::Task<bool> setGlobalMute(QString memberId, bool muted, QString roomId);
    // The service's leave, with a bounded disconnect when the runtime is in that room.
    QCoro::Task<bool> leave(QString roomId);
    // The shared frame of update, move, global mute and the legacy join.
    template <typename T>
    QCoro::Task<bool> mutate(QString roomId, VoiceRoomAction action, std::function<QCoro::Task<T>()> operation,
                             VoiceRoomMutateOptions<T> options = {});

    void resetForSession();
    void dispose();

private:
    QCoro::Task<bool> reconcileVoiceRooms();
    [[nodiscard]] std::function<QCoro::Task<bool>()> reconcileStep();
    [[nodiscard]] bool current(quint64 generation) const { return generation == _generation; }
    void writeFailure(quint64 generation, const ApiFailure &failure);

    Dependencies _d;
    SceneMutationRetryState _retryState;
    quint64 _generation = 0;
};
