// Bringing the runtime back without a new entry attempt: the automatic re-authorisation after a
// drop, the two manual resumes, and the legacy join-and-grant entry.

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/voice_runtime.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"
#include "features/voice_rooms/controllers/voice_rooms_forced_move_coordinator.h"
#include "features/voice_rooms/controllers/voice_rooms_rest_mutation_coordinator.h"
#include "features/voice_rooms/controllers/voice_rooms_runtime_recovery_coordinator.h"
#include "features/voice_rooms/controllers/voice_rooms_runtime_session_coordinator.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"

namespace {

// Reconnects a member's runtime to a room, with or without joining it on the service first. The
// paths have different guards but meet in requestGrantAndConnect, which fetches a grant, stores
// its token, connects and writes the resulting status. Each path raises _generation before it asks
// for the grant, and a run that finds its number outdated after a wait stops writing to the shared
// state. Success clears the mutation and schedules the background sync. Failure becomes a runtime
// error status, an action failure or both, and paths that joined the room roll that back first.
bool isTerminalAuthorisationFailure(const ApiFailure &failure)
{
    // Only these three kinds stop the automatic tries for a room; a re-authorisation refused for
    // any other reason leaves them allowed.
    return failure.kind() == ApiFailureKind::forbidden || failure.kind() == ApiFailureKind::unauthenticated
           || failure.kind() == ApiFailureKind::notFound;
}

// The message a failed resume shows: the runtime's own, else the given fallback.
QString runtimeMessageOr(const std::exception_ptr &error, const char16_t *fallback)
{
    // An exception_ptr can only be inspected by rethrowing it. It must not be null, which holds
    // for the callers here: they pass the error of a failed outcome or the exception being
    // handled.
    try {
        std::rethrow_exception(error);
    } catch (const VoiceRuntimeException &failure) {
        return failure.message();
    } catch (...) {
        return QString::fromUtf16(fallback);
    }
}

// What a resume got to before it failed.
struct ResumeProgress {
    // Set as soon as the join has succeeded, so a failure after that point knows there is a
    // membership to undo.
    bool joined = false;
    // Set just before the connect call, so true means that connecting was begun, not that it
    // worked.
    bool connectStarted = false;
};

} // namespace

bool VoiceRoomsRuntimeSessionCoordinator::authorityConfirmsActiveParticipant(
    const VoiceRoomsState &state, const QString &roomId, const std::optional<QString> &participantIdentity) const
{
    std::optional<QString> identity = participantIdentity;
    // The last token counts only if it was issued for this very room. With a token for room A and
    // a question about room B there is no identity, and the answer is false.
    if (!identity && state.lastTokenRoomId == roomId && state.lastToken)
        identity = state.lastToken->participantIdentity;
    if (!identity)
        return false;
    const VoiceRoom *room = state.room(roomId);
    if (!room || room->status == VoiceRoomStatus::closed)
        return false;
    const auto active = room->activeParticipants();
    // Participants are matched by memberId against the token's participant identity, so both must
    // carry the same string.
    return std::any_of(active.begin(), active.end(), [&](const VoiceRoomParticipant &p) { return p.memberId == *identity; });
}

void VoiceRoomsRuntimeSessionCoordinator::writeResumeRuntimeError(const QString &roomId, const VoiceRoomsState &fallback,
                                                                  QString message, bool automaticRecoveryAllowed)
{
    const VoiceRoomsState state = _d.hooks.readState();
    // The live state's token comes first, then the one in the snapshot from before the attempt; it
    // is null if neither has one. The raw pointer stays valid because state and fallback both
    // outlive the call below.
    const VoiceRoomToken *token = state.lastToken ? state.lastToken.get() : fallback.lastToken.get();
    _d.hooks.setState(state.withRuntimeStatus(
        roomId, voiceRoomRuntimeErrorStatus(token, std::move(message), automaticRecoveryAllowed)));
}

void VoiceRoomsRuntimeSessionCoordinator::writeResumeFailure(quint64 generation, const QString &roomId,
                                                             const VoiceRoomsState &fallback, const std::exception_ptr &error,
                                                             bool reauthorising)
{
    // An overtaken attempt writes nothing, so its late error cannot cover the state of the newer
    // one.
    if (!current(generation))
        return;
    try {
        std::rethrow_exception(error);
    } catch (const ApiFailure &failure) {
        // A refused re-authorisation also shows on the room's runtime; a terminal one ends the
        // automatic tries for the room.
        if (reauthorising) {
            // Example: a forbidden answer suppresses the room and writes an error status with
            // automatic recovery off. A failure of a non-terminal kind leaves the room
            // unsuppressed and passes true.
            const bool terminal = isTerminalAuthorisationFailure(failure);
            if (terminal)
                _recovery->suppressRoom(roomId);
            writeResumeRuntimeError(roomId, fallback, failure.message(), !terminal);
        }
        // The state is read again here, so the runtime error written just above is kept.
        _d.hooks.setState(_d.hooks.readState().withActionFailure(sharedVoiceRoomFailure(failure)));
    } catch (...) {
        // Whatever is not an ApiFailure concerns the connection, so it goes on the runtime status
        // and not into an action failure.
        writeResumeRuntimeError(roomId, fallback, runtimeMessageOr(std::current_exception(), voice_room_texts::recoveryFailed));
    }
}

// This is the callback that create() hands to the recovery coordinator. Unlike the manual resumes
// it neither allows the room again nor takes it out of _leftRooms, so a room the member has left
// is not rejoined automatically.
QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::recoverRuntimeAuthorization(QString roomId)
{
    if (_disposed || transitionBlocked() || _leftRooms.contains(roomId))
        co_return false;
    const VoiceRoomsState state = _d.hooks.readState();
    if (!state.isLoaded() || !authorityConfirmsActiveParticipant(state, roomId))
        co_return false;
    co_return co_await recoverAuthorizedRuntime(roomId, state);
}

// Does no join, since the callers have confirmed the membership, and therefore rolls nothing back
// on failure. The state parameter is the snapshot from before the attempt and supplies the token
// for an error status.
QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::recoverAuthorizedRuntime(QString roomId, VoiceRoomsState state)
{
    const auto self = shared_from_this();
    const quint64 generation = ++_generation;
    _d.hooks.setState(state.withoutRuntimeToken(state.runtimeStatus).asMutating(roomId, VoiceRoomAction::resume));
    const std::function<void()> noConnectingHook;
    auto connected = co_await async::attempt(requestGrantAndConnect(roomId, generation, noConnectingHook));
    if (connected.failed()) {
        writeResumeFailure(generation, roomId, state, connected.error(), true);
        co_return false;
    }
    if (!current(generation))
        co_return false;
    // Starts from the live state; writing the older snapshot would wipe out the token and status
    // stored during the connect.
    _d.hooks.setState(_d.hooks.readState().withoutMutation());
    scheduleBackgroundSync(generation);
    co_return true;
}

// Reports failure only by throwing, also when the attempt was overtaken. The mutation mark is left
// for the caller to clear.
QCoro::Task<void> VoiceRoomsRuntimeSessionCoordinator::requestGrantAndConnect(QString roomId, quint64 generation,
                                                                              std::function<void()> onConnecting)
{
    const auto self = shared_from_this();
    const auto &hooks = _d.hooks;
    const VoiceRoomTokenGrant grant =
        co_await _d.repository->requestTokenGrant(QString::fromLatin1(kVoiceRoomDevice), roomId);
    if (!current(generation))
        throw VoiceRuntimeException(QString::fromUtf16(voice_room_texts::sessionChanged));
    hooks.setState(hooks.readState().withToken(roomId, std::make_shared<const VoiceRoomToken>(grant.token)));
    if (onConnecting)
        onConnecting();
    // The last argument is the place where runEntry passes micOnConnect, so a resume connects
    // without asking for the microphone.
    const VoiceRuntimeStatus status = co_await connectVoiceRoomRuntime(grant, _d.runtime, false);
    if (!current(generation))
        throw VoiceRuntimeException(QString::fromUtf16(voice_room_texts::sessionChanged));
    // The runtime room is named only for a connected status; a connect that returns without one
    // passes no room.
    hooks.setState(hooks.readState().withRuntimeStatus(status.isConnected() ? std::optional<QString>(roomId) : std::nullopt,
                                                       status));
    // A grant that belongs to an entry attempt also settles its phase: ready with the microphone
    // on, listeningOnly with it off.
    if (status.isConnected() && grant.entryAttemptId) {
        hooks.setState(hooks.readState().withEntryPhase(
            *grant.entryAttemptId, status.micEnabled ? VoiceRoomEntryPhase::ready : VoiceRoomEntryPhase::listeningOnly,
            roomId));
    }
}

QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::resumeRuntime(QString roomId)
{
    const auto self = shared_from_this();
    const VoiceRoomsState state = _d.hooks.readState();
    const bool runtimeHere = state.runtimeRoomId == roomId;
    if (_disposed || transitionBlocked() || !state.isLoaded()
        || (runtimeHere && state.runtimeStatus.connectionState == VoiceRuntimeConnectionState::reconnecting))
        co_return false;
    if (runtimeHere && state.runtimeStatus.isConnected())
        co_return true;
    // A pending forced move for this room is continued instead of starting a second attempt beside
    // it.
    if (auto pending = _forcedMoves->resumePending(roomId))
        co_return co_await std::move(*pending);

    // Raised only after the guards, so a refused resume does not invalidate work that is still
    // running.
    const quint64 generation = ++_generation;
    _recovery->allowRoom(roomId);
    _leftRooms.remove(roomId);
    _d.hooks.setState(state.asMutating(roomId, VoiceRoomAction::resume));
    const auto progress = std::make_shared<ResumeProgress>();
    const auto steps = [this, self, progress, roomId, generation]() -> QCoro::Task<bool> {
        const VoiceRoom room = co_await _d.repository->join(roomId, std::nullopt);
        if (!current(generation))
            co_return false;
        // Must come before applyMutatedRoom, which may fail as well; otherwise that failure would
        // skip the rollback.
        progress->joined = true;
        co_await _d.hooks.applyMutatedRoom(room, _d.hooks.readState());
        // Named first: GCC 12 destroys a lambda made inside a co_await expression twice, and
        // with it the progress it shares.
        std::function<void()> onConnecting = [progress] { progress->connectStarted = true; };
        co_await requestGrantAndConnect(roomId, generation, std::move(onConnecting));
        co_return true;
    };
    auto resumed = co_await async::attempt(async::invokeTask(steps));
    if (resumed.failed()) {
        // If the join itself failed there is nothing to undo. If the grant was refused, the
        // rollback gets connectStarted false; if the connect threw, it gets true.
        if (current(generation) && progress->joined)
            co_await rollbackJoinedRoom(roomId, progress->connectStarted, generation);
        writeResumeFailure(generation, roomId, state, resumed.error(), false);
        co_return false;
    }
    if (!resumed.value() || !current(generation))
        co_return false;
    _d.hooks.setState(_d.hooks.readState().withoutMutation());
    scheduleBackgroundSync(generation);
    co_return true;
}

// Skips the join because the member is already listed as active. The caller may supply the
// identity, which lets this work without a stored token for the room.
QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::resumeAuthorizedRuntime(std::optional<QString> participantIdentity,
                                                                                QString roomId)
{
    const auto self = shared_from_this();
    const VoiceRoomsState state = _d.hooks.readState();
    const bool runtimeHere = state.runtimeRoomId == roomId;
    const auto connection = state.runtimeStatus.connectionState;
    if (_disposed || transitionBlocked() || !state.isLoaded()
        || (runtimeHere
            && (connection == VoiceRuntimeConnectionState::reconnecting || connection == VoiceRuntimeConnectionState::connecting))
        || !authorityConfirmsActiveParticipant(state, roomId, participantIdentity))
        co_return false;
    if (runtimeHere && state.runtimeStatus.isConnected())
        co_return true;
    if (auto pending = _forcedMoves->resumePending(roomId))
        co_return co_await std::move(*pending);
    _recovery->allowRoom(roomId);
    _leftRooms.remove(roomId);
    co_return co_await recoverAuthorizedRuntime(roomId, state);
}

// Joins through the REST mutations first, then takes the grant and connects. enterRoom falls back
// to it when there is no entry repository.
QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::requestToken(QString roomId, std::optional<QString> password)
{
    const auto self = shared_from_this();
    if (_disposed || _leave)
        co_return false;
    _recovery->allowRoom(roomId);
    _forcedMoves->cancelForManualAction(roomId);
    _leftRooms.remove(roomId);

    const auto repository = _d.repository;
    const auto hooks = _d.hooks;
    std::function<QCoro::Task<VoiceRoom>()> join = [repository, roomId, password] { return repository->join(roomId, password); };
    VoiceRoomMutateOptions<VoiceRoom> options;
    options.applyImmediateResult = [hooks](VoiceRoom room) { return hooks.applyMutatedRoom(std::move(room), hooks.readState()); };
    options.runHook = false;
    const bool joined = co_await _d.restMutations->mutate<VoiceRoom>(roomId, VoiceRoomAction::join, std::move(join),
                                                                     std::move(options));
    // A failed join ends here with false. A join that succeeded returns true without connecting if
    // the state is no longer loaded.
    if (!joined || !hooks.readState().isLoaded())
        co_return joined;

    const quint64 generation = ++_generation;
    hooks.setState(hooks.readState().asMutating(roomId, VoiceRoomAction::token));
    const auto progress = std::make_shared<ResumeProgress>();
    std::function<void()> onConnecting = [progress] { progress->connectStarted = true; };
    auto connected = co_await async::attempt(requestGrantAndConnect(roomId, generation, std::move(onConnecting)));
    if (connected.succeeded()) {
        if (!current(generation))
            co_return false;
        hooks.setState(hooks.readState().withoutMutation());
        scheduleBackgroundSync(generation);
        co_return true;
    }
    if (!current(generation))
        co_return false;
    // The join above succeeded, so a failed grant or connect has to undo it before the failure is
    // shown.
    co_await rollbackJoinedRoom(roomId, progress->connectStarted, generation);
    VoiceRoomFailure failure;
    // The error is sorted only now because C++ allows no co_await inside a catch handler, and the
    // rollback had to be awaited first.
    try {
        connected.rethrowIfFailed();
    } catch (const ApiFailure &refused) {
        failure = sharedVoiceRoomFailure(refused);
    } catch (...) {
        failure = voiceRuntimeConnectFailure(runtimeMessageOr(std::current_exception(), voice_room_texts::legacyConnectFailed));
    }
    hooks.setState(hooks.readState().withActionFailure(std::move(failure)));
    co_return false;
}
