// Leaving a room entered with an attempt, and undoing an entry or a join that failed half way.

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/voice_runtime.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"
#include "features/voice_rooms/controllers/voice_rooms_rest_mutation_coordinator.h"
#include "features/voice_rooms/controllers/voice_rooms_runtime_recovery_coordinator.h"
#include "features/voice_rooms/controllers/voice_rooms_runtime_session_coordinator.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"

// Joins a leave of the same room that is already running, so both callers get one result, and
// returns false at once while another room is being left. Otherwise it starts the leave as a
// separate task and waits on a shared future that later callers can wait on too.
QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::leaveRoom(QString roomId)
{
    const auto self = shared_from_this();
    if (_leave) {
        if (_leave->roomId != roomId)
            co_return false;
        // Copied out of the slot because leaveRoomWithCleanup empties _leave while this caller is
        // still waiting.
        const async::SharedFuture<bool> running = _leave->future;
        co_return co_await running;
    }
    async::SharedPromise<bool> promise;
    const async::SharedFuture<bool> future = promise.future();
    // Set before the leave starts: a task runs at once up to its first suspension, so one that
    // finished early would clear the slot first, and a later assignment would leave it occupied,
    // with transitionBlocked() stuck at true.
    _leave = InFlight{roomId, future};
    async::spawn(settleVoiceRoomPromise(leaveRoomWithCleanup(roomId), promise));
    co_return co_await future;
}

QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::leaveRoomWithCleanup(QString roomId)
{
    const auto self = shared_from_this();
    // The outcome is caught first and unwrapped last, so the slot is freed for a failed leave as
    // well.
    auto outcome = co_await async::attempt(runLeave(roomId));
    if (_leave && _leave->roomId == roomId)
        _leave.reset();
    co_return std::move(outcome).value();
}

QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::runLeave(QString roomId)
{
    const auto self = shared_from_this();
    const auto &hooks = _d.hooks;
    const auto runtime = _d.runtime;
    _entryFailureRoomId.reset();
    // From here current() is false for every operation that started earlier, so their late results
    // are dropped.
    const quint64 generation = ++_generation;
    _entry.reset();
    _syncTimer.cancel();
    // Remembered whatever the service answers: nothing automatic puts the member back in.
    _leftRooms.insert(roomId);
    _recovery->suppressRoom(roomId); // the coming disconnect must start no recovery

    // Read before withoutEntry below clears the attempt id. The id counts only if it belongs to
    // this room: with entryRoomId "a", leaving "b" finds none and goes through restMutations.
    const VoiceRoomsState state = hooks.readState();
    const std::optional<QString> attemptId = state.entryRoomId == roomId ? state.entryAttemptId : std::nullopt;
    if (!_d.entryRepository || !attemptId)
        co_return co_await _d.restMutations->leave(roomId);

    const auto scheduler = _d.scheduler;
    // Writes the runtime's final status as soon as the disconnect is confirmed, while the service
    // may still be answering. The isActing check keeps it from overwriting a state in which this
    // leave is no longer the action in flight.
    const auto chained = [this, self, runtime, scheduler, generation, roomId]() -> QCoro::Task<VoiceRuntimeDisconnectResult> {
        const VoiceRuntimeDisconnectResult ended =
            co_await disconnectVoiceRoomRuntimeBestEffort(runtime, scheduler, QStringLiteral("voice room leave disconnect"));
        const auto &controller = _d.hooks;
        if (ended.confirmed && current(generation) && controller.readState().isActing(roomId, VoiceRoomAction::leave))
            controller.setState(controller.readState().withoutEntry(ended.status, VoiceRoomAction::leave, roomId));
        co_return ended;
    };
    const auto disconnect = async::SharedFuture<VoiceRuntimeDisconnectResult>::fromTask(async::invokeTask(chained));
    // The entry and token disappear from the state before either side has answered; the leave
    // stays marked as the action in flight.
    hooks.setState(hooks.readState().withoutEntry(runtime->status(), VoiceRoomAction::leave, roomId));
    // Started without waiting for the disconnect, so both run side by side and are collected
    // below.
    const auto leaving =
        async::SharedFuture<VoiceRoomLeaveResult>::fromTask(_d.repository->leaveWithOutcome(roomId, attemptId));
    const VoiceRuntimeDisconnectResult ended = co_await disconnect;
    auto left = co_await async::attempt<ApiFailure>(leaving);
    // A newer operation owns the state now, so neither the answer nor the failure is written.
    if (!current(generation))
        co_return false;
    if (const ApiFailure *failure = left.failure()) {
        // The local side stays left: entry cleared, runtime disconnected.
        hooks.setState(hooks.readState().withActionFailure(sharedVoiceRoomFailure(*failure)));
        co_return false;
    }
    const VoiceRoomLeaveResult result = std::move(left).value();
    hooks.applyEnteredRoomImmediate(result.room);
    // Passing no action here ends the leave that was marked in flight.
    hooks.setState(hooks.readState().withoutEntry(ended.status));
    if (const auto notice = voiceRoomLeaveSyncNoticeFor(result, ended.confirmed))
        hooks.setState(hooks.readState().withLiveKitSyncNotice(notice));
    scheduleBackgroundSync(generation);
    co_return true;
}

QCoro::Task<void> VoiceRoomsRuntimeSessionCoordinator::rollbackEntry(bool disconnect, QString entryAttemptId,
                                                                     quint64 generation, QString roomId)
{
    const auto self = shared_from_this();
    // A newer operation may already be using the runtime, so it is disconnected only while this
    // entry is still the current one.
    if (disconnect && current(generation)) {
        (void)co_await disconnectVoiceRoomRuntimeBestEffort(_d.runtime, _d.scheduler,
                                                            QStringLiteral("voice room enter rollback disconnect"));
    }
    // Sent whatever the generation: the service must forget the abandoned attempt.
    auto left = co_await async::attempt(_d.entryRepository->leaveEntry(entryAttemptId, roomId));
    if (left.failed()) {
        safeDebugLog("voice-room-entry-rollback", left.error());
        co_return;
    }
    // The request goes out in any case, but its answer may change the state only if nothing newer
    // has started.
    if (current(generation))
        _d.hooks.applyEnteredRoomImmediate(left.value());
}

// Undoes a legacy join whose grant or connect failed. Unlike rollbackEntry it does nothing at all
// once superseded, not even the service leave.
QCoro::Task<void> VoiceRoomsRuntimeSessionCoordinator::rollbackJoinedRoom(QString roomId, bool connectStarted,
                                                                          quint64 generation)
{
    if (!current(generation))
        co_return;
    const auto self = shared_from_this();
    const auto &hooks = _d.hooks;
    const auto runtime = _d.runtime;
    _recovery->resetRoomAttempts(roomId);
    // If no connect was started there is nothing to end, so an already settled idle result takes
    // the place of the disconnect and the code below can wait for either.
    const auto disconnect =
        connectStarted ? async::SharedFuture<VoiceRuntimeDisconnectResult>::fromTask(disconnectVoiceRoomRuntimeBestEffort(
                             runtime, _d.scheduler, QStringLiteral("voice room connect failure disconnect")))
                       : async::SharedFuture<VoiceRuntimeDisconnectResult>::ready({VoiceRuntimeStatus::idle(), true});
    hooks.setState(hooks.readState().withoutRuntimeToken(runtime->status()));
    const auto leaving = async::SharedFuture<VoiceRoom>::fromTask(_d.repository->leave(roomId));
    const VoiceRuntimeDisconnectResult ended = co_await disconnect;
    auto left = co_await async::attempt<ApiFailure>(leaving);
    if (!current(generation))
        co_return;
    // An ApiFailure becomes the action failure in the state; any other error is only logged.
    if (const ApiFailure *failure = left.failure()) {
        hooks.setState(hooks.readState().withActionFailure(sharedVoiceRoomFailure(*failure)));
        co_return;
    }
    if (left.failed()) {
        safeDebugLog("voice-room-connect-failure-leave-rollback", left.error());
        co_return;
    }
    co_await hooks.applyMutatedRoom(left.value(), hooks.readState());
    // Checked again because applyMutatedRoom suspends, and a newer operation may have begun
    // meanwhile.
    if (!current(generation))
        co_return;
    // Replaces the status taken at the start of the rollback with the one the disconnect ended in.
    hooks.setState(hooks.readState().withoutRuntimeToken(ended.status));
    scheduleBackgroundSync(generation);
}
