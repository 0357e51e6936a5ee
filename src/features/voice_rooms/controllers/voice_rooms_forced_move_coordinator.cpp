/*
 * Carries out a move of a member to another voice room that the service ordered, bringing the
 * runtime and the state after it. A move is recorded as pending, the room list is read again to
 * confirm it, and then the runtime either is already in the target, is carried there by the
 * conferencing service, or is disconnected and connected anew with a fresh grant. A generation
 * counter guards the whole path: each new move, manual action or disposal raises it, and a running
 * move compares its own number after its waits and gives up when it is outdated. While a move is
 * open, automatic recovery is held back for the rooms involved, so the exits decide whether that
 * hold is lifted or stays with the pending move.
 */
#include "features/voice_rooms/controllers/voice_rooms_forced_move_coordinator.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "core/livekit/voice_runtime.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"
#include "features/voice_rooms/controllers/voice_rooms_runtime_recovery_coordinator.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"

namespace {

bool activeIn(const VoiceRoom &room, const QString &memberId)
{
    const auto active = room.activeParticipants();
    return std::any_of(active.begin(), active.end(), [&](const VoiceRoomParticipant &p) { return p.memberId == memberId; });
}

bool participantGloballyMuted(const QList<VoiceRoom> &rooms, const QString &roomId, const QString &memberId)
{
    for (const VoiceRoom &room : rooms) {
        if (room.id != roomId)
            continue;
        for (const VoiceRoomParticipant &participant : room.activeParticipants()) {
            if (participant.memberId == memberId && participant.isGloballyMuted)
                return true;
        }
    }
    return false;
}

// Superseded means a newer generation took over during a wait and nothing more was written;
// notConnected means the steps ran through but left a livekit room without a connection.
enum class TargetConnect { finished, superseded, notConnected };

} // namespace

VoiceRoomsForcedMoveCoordinator::VoiceRoomsForcedMoveCoordinator(Dependencies dependencies)
    : _d(std::move(dependencies))
{
}

// Raising the generation is enough to stop running work: it resumes from its current wait, finds
// its number outdated and returns false.
void VoiceRoomsForcedMoveCoordinator::dispose()
{
    ++_generation;
}

// The generation is taken on arrival, not when the queued job starts. If move A takes 5 and move B
// then takes 6, A stops at its next check, or at its very first one if it was still waiting. The
// job holds only a weak pointer, so a queued move does not keep the coordinator alive.
QCoro::Task<bool> VoiceRoomsForcedMoveCoordinator::handle(QString sourceRoomId, QString memberId, QString targetRoomId)
{
    const quint64 generation = ++_generation;
    const VoiceRoomForcedMove move{std::move(sourceRoomId), std::move(targetRoomId), std::move(memberId)};
    const std::weak_ptr<VoiceRoomsForcedMoveCoordinator> weak = weak_from_this();
    const auto queued = _queue.run<bool>([weak, move, generation]() -> QCoro::Task<bool> {
        const auto self = weak.lock();
        if (!self)
            co_return false;
        co_return co_await self->perform(move, generation);
    });
    const bool done = co_await queued;
    co_return done;
}

// An empty result means no move is pending for this room and the caller may go its own way.
// Otherwise the stored move runs again through the queue under a new generation, which outdates an
// earlier attempt.
std::optional<QCoro::Task<bool>> VoiceRoomsForcedMoveCoordinator::resumePending(const QString &roomId)
{
    const auto pending = _d.hooks.readState().forcedMove;
    if (!pending || pending->targetRoomId != roomId)
        return std::nullopt;
    return handle(pending->sourceRoomId, pending->memberId, pending->targetRoomId);
}

// The generation goes up first, so a move in progress cannot go on after its pending entry is
// removed. The room of the manual action is allowed separately because it may be neither end of
// the move, or no move may be pending.
void VoiceRoomsForcedMoveCoordinator::cancelForManualAction(const QString &roomId)
{
    ++_generation;
    const VoiceRoomsState state = _d.hooks.readState();
    if (state.forcedMove) {
        releaseRecoverySuppression(*state.forcedMove);
        _d.hooks.setState(state.withoutForcedMove());
    }
    _d.recovery->allowRoom(roomId);
}

void VoiceRoomsForcedMoveCoordinator::releaseRecoverySuppression(const VoiceRoomForcedMove &move)
{
    _d.recovery->allowRoom(move.sourceRoomId);
    _d.recovery->allowRoom(move.targetRoomId);
}

// Requires the member to be active in an open target and no longer active in the source. A member
// listed in both rooms is therefore not confirmed, while a source that has vanished from the list
// counts as left.
bool VoiceRoomsForcedMoveCoordinator::authorityConfirms(const VoiceRoomsState &state, const VoiceRoomForcedMove &move) const
{
    const VoiceRoom *target = state.room(move.targetRoomId);
    if (!target || target->status == VoiceRoomStatus::closed || !activeIn(*target, move.memberId))
        return false;
    const VoiceRoom *source = state.room(move.sourceRoomId);
    return !source || !activeIn(*source, move.memberId);
}

// Reads the state afresh, because callers have just written the new token or runtime status and an
// older copy would undo that.
void VoiceRoomsForcedMoveCoordinator::finish(const VoiceRoomForcedMove &move)
{
    _d.recovery->resetRoomAttempts(move.sourceRoomId);
    _d.recovery->allowRoom(move.sourceRoomId);
    _d.recovery->allowRoom(move.targetRoomId);
    _d.hooks.setState(_d.hooks.readState().withoutForcedMove());
}

// The runtime error and the action failure go out in one state, so listeners are never notified of
// one without the other.
void VoiceRoomsForcedMoveCoordinator::writeError(const QString &roomId, const QString &message)
{
    const VoiceRoomsState state = _d.hooks.readState();
    const VoiceRoomsState failed = state.withRuntimeStatus(roomId, voiceRoomRuntimeErrorStatus(state.lastToken.get(), message));
    _d.hooks.setState(failed.withActionFailure(sharedVoiceRoomFailure(
        ApiFailure(ApiFailureKind::unknown, QStringLiteral("VOICE_RUNTIME_FORCED_MOVE_CONNECT_FAILED"), message))));
}

// Returns true only when the member ends up in the target. After false the move may have been
// dropped or may still be pending for resumePending, depending on the exit taken.
QCoro::Task<bool> VoiceRoomsForcedMoveCoordinator::perform(VoiceRoomForcedMove move, quint64 generation)
{
    if (!current(generation))
        co_return false;
    // Keeps the coordinator alive across every wait below; the hooks reference points into its
    // members and would dangle without it.
    const auto self = shared_from_this();
    const auto &hooks = _d.hooks;
    // Set before the first wait, so that recovery does not bring the member back to the source
    // while the list is being read.
    _d.recovery->suppressRoom(move.sourceRoomId);
    hooks.setState(hooks.readState().withForcedMove(move));
    hooks.setState(hooks.readState().asMutating(move.targetRoomId, VoiceRoomAction::forcedMove));

    // There are three outcomes: a thrown failure, true for an applied list, and false. False
    // together with an action failure is a failed read and is not repeated; false alone is a
    // superseded read and is.
    auto refreshed = co_await async::attempt(hooks.refreshAfterAction(hooks.readState()));
    // The event that announced the move also starts the island's own reads (a snapshot after a
    // revision gap among them); one that lands meanwhile supersedes this read. It is made again,
    // a little later each time, a few times, rather than leaving the move pending.
    for (int retry = 1; retry <= supersededReadRetries && current(generation) && refreshed.succeeded()
                        && !refreshed.value() && !hooks.readState().actionFailure;
         ++retry) {
        // The first retry waits 250 ms, the second 500 ms, growing by 250 ms each time.
        co_await _d.scheduler->sleep(async::Millis(250 * retry));
        if (!current(generation))
            break;
        refreshed = co_await async::attempt(hooks.refreshAfterAction(hooks.readState()));
    }
    if (!current(generation)) {
        releaseRecoverySuppression(move);
        co_return false;
    }
    // Neither the pending move nor the hold on the source is removed here, so the move can be
    // resumed later.
    if (refreshed.failed()) {
        hooks.setState(hooks.readState().withActionFailure(
            sharedVoiceRoomFailure(ApiFailure(ApiFailureKind::unknown, QStringLiteral("VOICE_ROOM_FORCED_MOVE_REFRESH_FAILED"),
                                              QString::fromUtf16(voice_room_texts::forcedMoveRefreshFailed)))));
        co_return false;
    }
    if (!refreshed.value())
        co_return false; // the move stays pending, the source suppressed

    const VoiceRoomsState state = hooks.readState();
    // The fresh list contradicts the move, so it is dropped without an error and the source
    // becomes open to recovery again.
    if (!authorityConfirms(state, move)) {
        _d.recovery->allowRoom(move.sourceRoomId);
        hooks.setState(state.withoutForcedMove());
        co_return false;
    }
    const VoiceRuntimeStatus &status = _d.runtime->status();
    if (state.runtimeRoomId == move.targetRoomId && status.isConnected()) {
        finish(move);
        co_return true;
    }
    const VoiceRoom *target = state.room(move.targetRoomId);
    // Only a live connection can be carried over by the conferencing service; without one the code
    // goes straight to connecting.
    if (target && status.isConnected()) {
        const QString livekitRoomName = target->livekitRoomName;
        const std::optional<VoiceRuntimeStatus> moved = co_await awaitServerRoomMove(livekitRoomName, generation);
        if (!current(generation)) {
            releaseRecoverySuppression(move);
            co_return false;
        }
        if (moved) {
            // The conferencing service moved the participant itself: the grant follows the room.
            const VoiceRoomsState now = hooks.readState();
            const VoiceRoomToken *last = now.lastToken.get();
            // No new grant was requested on this path, so the token is rebuilt from the last one:
            // mode, address and identity carry over and only the room name changes. The member id
            // stands in when no identity is known.
            auto token = std::make_shared<const VoiceRoomToken>(VoiceRoomToken{
                last ? last->mode : VoiceRoomTokenMode::livekit, last ? last->url : std::nullopt, livekitRoomName,
                last && last->participantIdentity ? last->participantIdentity : std::optional<QString>(move.memberId),
                last ? last->hasToken : true});
            hooks.setState(now.withToken(move.targetRoomId, std::move(token)));
            hooks.setState(hooks.readState().withRuntimeStatus(move.targetRoomId, *moved));
            finish(move);
            co_await hooks.runRefreshHook();
            co_return true;
        }
    }
    co_return co_await connectTarget(std::move(move), generation);
}

// Gives the connected status once the runtime is in the named room, or nothing when the wait runs
// out or the move is outdated.
QCoro::Task<std::optional<VoiceRuntimeStatus>> VoiceRoomsForcedMoveCoordinator::awaitServerRoomMove(
    QString livekitRoomName, quint64 generation)
{
    const auto self = shared_from_this();
    const auto runtime = _d.runtime;
    const auto connectedThere = [&]() -> std::optional<VoiceRuntimeStatus> {
        const VoiceRuntimeStatus &status = runtime->status();
        if (status.isConnected() && status.roomName == livekitRoomName)
            return status;
        return std::nullopt;
    };
    // The move may have happened before this call, in which case no further notice would come and
    // the wait would run to its limit.
    if (auto already = connectedThere())
        co_return already;
    async::SharedPromise<bool> noticed;
    async::Subscription moves = runtime->onRoomMove([noticed, livekitRoomName](const VoiceRuntimeRoomMove &move) mutable {
        if (move.roomName == livekitRoomName)
            noticed.resolve(true);
    });
    async::ScopedTimer limit = _d.scheduler->after(serverMoveWait, [noticed]() mutable { noticed.resolve(false); });
    const bool arrived = co_await noticed.future();
    moves.cancel();
    limit.cancel();
    if (!arrived || !current(generation))
        co_return std::nullopt;
    // The status is read again instead of relying on the notice, since the connection may have
    // changed before this coroutine resumed.
    co_return connectedThere();
}

namespace {

// Steps 5 to 8 of a reconnect to the target: grant, connect, microphone as it was.
QCoro::Task<TargetConnect> connectTargetSteps(std::shared_ptr<VoiceRoomsRepository> repository,
                                              std::shared_ptr<VoiceRuntime> runtime, VoiceRoomsControllerHooks hooks,
                                              std::function<bool()> current, QString targetRoomId, bool micWasOn,
                                              bool mutedThere)
{
    // The grant is requested only after the old connection was dealt with, and the check after
    // each wait keeps an outdated move from writing its result over a newer one.
    const VoiceRoomTokenGrant grant = co_await repository->requestTokenGrant(QString::fromLatin1(kVoiceRoomDevice), targetRoomId);
    if (!current())
        co_return TargetConnect::superseded;
    // Stored before connecting, so that an error status written after a failed connect is built
    // from this token.
    hooks.setState(hooks.readState().withToken(targetRoomId, std::make_shared<const VoiceRoomToken>(grant.token)));
    const VoiceRuntimeStatus status = co_await connectVoiceRoomRuntime(grant, runtime, false);
    if (!current())
        co_return TargetConnect::superseded;
    hooks.setState(hooks.readState().withRuntimeStatus(status.isConnected() ? std::optional<QString>(targetRoomId)
                                                                            : std::nullopt,
                                                       status));
    // Only the livekit mode depends on a connection; in another mode an unconnected status still
    // counts as finished.
    if (grant.token.mode == VoiceRoomTokenMode::livekit && !status.isConnected())
        co_return TargetConnect::notConnected;
    // A microphone that was on comes back on unless the list shows the member globally muted in
    // the target; one that was off stays off.
    if (status.isConnected() && micWasOn && !mutedThere) {
        const VoiceRuntimeStatus on = co_await runtime->setMicrophoneEnabled(true);
        if (!current())
            co_return TargetConnect::superseded;
        hooks.setState(hooks.readState().withRuntimeStatus(targetRoomId, on));
    }
    co_return TargetConnect::finished;
}

} // namespace

QCoro::Task<bool> VoiceRoomsForcedMoveCoordinator::connectTarget(VoiceRoomForcedMove move, quint64 generation)
{
    const auto self = shared_from_this();
    const auto &hooks = _d.hooks;
    // From here the target is held back too, so recovery does not open a second connection to it
    // alongside this one.
    _d.recovery->suppressRoom(move.targetRoomId);
    const VoiceRoomsState state = hooks.readState();
    // Microphone and mute are read before the state is reset to idle below, which would lose the
    // microphone setting.
    const bool micWasOn = state.runtimeStatus.micEnabled;
    const bool mutedThere = participantGloballyMuted(state.rooms, move.targetRoomId, move.memberId);
    // Also true when no room is recorded but the runtime is in any state other than disconnected,
    // such as partway through connecting.
    const bool needsDisconnect =
        state.runtimeRoomId || state.runtimeStatus.connectionState != VoiceRuntimeConnectionState::disconnected;
    hooks.setState(state.withoutRuntimeToken(VoiceRuntimeStatus::idle()));
    hooks.setState(hooks.readState().asMutating(move.targetRoomId, VoiceRoomAction::forcedMove));

    const auto runtime = _d.runtime;
    if (needsDisconnect) {
        const VoiceRuntimeDisconnectResult ended = co_await disconnectVoiceRoomRuntimeBestEffort(
            runtime, _d.scheduler, QStringLiteral("forced voice room move disconnect"));
        if (!current(generation)) {
            releaseRecoverySuppression(move);
            co_return false;
        }
        hooks.setState(hooks.readState().withRuntimeStatus(std::nullopt, ended.status));
        if (!ended.confirmed) {
            unawaitedVoiceRuntimeCleanup([runtime]() -> QCoro::Task<void> { (void)co_await runtime->disconnect(); },
                                         QStringLiteral("forced voice room move disconnect retry"));
        }
    }

    const std::weak_ptr<VoiceRoomsForcedMoveCoordinator> weak = weak_from_this();
    // A coordinator that no longer exists counts as outdated, so the connect steps stop without
    // touching it.
    std::function<bool()> isCurrent = [weak, generation] {
        const auto alive = weak.lock();
        return alive && alive->current(generation);
    };
    // Service failures are caught as a typed value and shown unchanged further down; other
    // exceptions stay inside the result until they are rethrown for their message.
    auto connected = co_await async::attempt<ApiFailure>(connectTargetSteps(
        _d.repository, runtime, hooks, isCurrent, move.targetRoomId, micWasOn, mutedThere));
    if (!current(generation)) {
        releaseRecoverySuppression(move);
        co_return false;
    }
    if (connected.succeeded()) {
        switch (connected.value()) {
        case TargetConnect::superseded:
            releaseRecoverySuppression(move);
            co_return false;
        // The move is not finished here, so the hold on both rooms remains along with the error.
        case TargetConnect::notConnected:
            writeError(move.targetRoomId, QString::fromUtf16(voice_room_texts::forcedMoveConnectFailed));
            co_return false;
        case TargetConnect::finished:
            break;
        }
        finish(move);
        co_await hooks.runRefreshHook();
        co_return true;
    }
    if (const ApiFailure *failure = connected.failure()) {
        hooks.setState(hooks.readState().withActionFailure(sharedVoiceRoomFailure(*failure)));
        co_return false;
    }
    // The general text is the fallback: a runtime exception replaces it with its own message, and
    // any other exception leaves it in place.
    QString message = QString::fromUtf16(voice_room_texts::forcedMoveConnectFailed);
    try {
        connected.rethrowIfFailed();
    } catch (const VoiceRuntimeException &failure) {
        message = failure.message();
    } catch (...) {
    }
    writeError(move.targetRoomId, message);
    co_return false;
}
