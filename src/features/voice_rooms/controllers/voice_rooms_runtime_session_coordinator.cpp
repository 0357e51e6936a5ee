// Room entry: admission, one entry attempt with its telemetry, the background sync after a
// membership changed, and the coordinator's disposal and session reset. Leaving and rollback are
// in voice_rooms_session_exit.cpp, recovery and the resumes in voice_rooms_runtime_resume.cpp.

#include "features/voice_rooms/controllers/voice_rooms_runtime_session_coordinator.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/voice_runtime.h"
#include "core/livekit/voice_runtime_operations.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"
#include "features/voice_rooms/controllers/voice_rooms_forced_move_coordinator.h"
#include "features/voice_rooms/controllers/voice_rooms_runtime_recovery_coordinator.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"

namespace {

// Takes a member into a room and undoes the entry when it fails or is overtaken. enterRoom checks
// the guards, lets callers for the same room share one running attempt and starts runEntry, which
// gets the authorisation, connects, sees to the microphone and writes each phase into the shared
// state through the hooks. Starting an entry, disposal and session reset raise _generation, which
// makes older work stale at its next check. A completed entry schedules one delayed background
// sync, whose failures are only logged. Objects have to come from create, because the constructor
// alone leaves the recovery and forced-move helpers unset.
QCoro::Task<void> ignoreBackgroundFailure(QCoro::Task<void> action)
{
    auto outcome = co_await async::attempt(std::move(action));
    if (outcome.failed())
        safeDebugLog("voice-room-entry-background-sync", outcome.error());
}

// Adapts a bool task to the void one that ignoreBackgroundFailure takes; an exception still passes
// through.
QCoro::Task<void> discardBool(QCoro::Task<bool> action)
{
    (void)co_await std::move(action);
}

} // namespace

// What one entry attempt has done so far: its timings for the telemetry and how far it got, so
// that a failure knows what to undo.
class VoiceRoomsRuntimeSessionCoordinator::EntryAttempt final {
public:
    // The total time starts at construction. The scheduler is held by reference, so it must
    // outlive the attempt; runEntry ensures this by holding the coordinator that owns it.
    EntryAttempt(async::Scheduler &scheduler, QString attemptId)
        : attemptId(std::move(attemptId)), _scheduler(scheduler), _started(scheduler.monotonicNow())
    {
    }

    [[nodiscard]] async::Millis now() const { return _scheduler.monotonicNow(); }
    [[nodiscard]] std::int64_t since(async::Millis from) const { return (now() - from).count(); }

    // Computes the total at the moment of the call. Example: started at 1000 ms, with 200 ms for
    // the service, 600 ms for the connect and 50 ms for the microphone; a call at 1900 ms reports
    // 200, 600, 50 and a total of 900.
    [[nodiscard]] VoiceRoomEntryTelemetry telemetry(QString result) const
    {
        return {enterApiMs, mediaConnectMs, micEnableMs, since(_started), std::move(result),
                QString::fromLatin1(kVoiceRoomDevice), permissionPrompted};
    }

    const QString attemptId;
    // Each duration stays 0 until its step has run, so an entry that ends as listening only before
    // the microphone step reports micEnableMs 0.
    std::int64_t enterApiMs = 0;
    std::int64_t mediaConnectMs = 0;
    std::int64_t micEnableMs = 0;
    bool permissionPrompted = false;
    // Set before the connect is awaited, so a connect that throws is also rolled back as started.
    bool connectStarted = false;

private:
    async::Scheduler &_scheduler;
    async::Millis _started;
};

// Builds in two stages, because the recovery callback needs a weak pointer to the coordinator,
// which exists only once a shared_ptr owns it.
std::shared_ptr<VoiceRoomsRuntimeSessionCoordinator> VoiceRoomsRuntimeSessionCoordinator::create(Dependencies dependencies)
{
    auto coordinator =
        std::shared_ptr<VoiceRoomsRuntimeSessionCoordinator>(new VoiceRoomsRuntimeSessionCoordinator(std::move(dependencies)));
    // The coordinator owns the recovery, which owns this callback. A strong pointer in it would
    // close a cycle, and neither would ever be destroyed.
    const std::weak_ptr<VoiceRoomsRuntimeSessionCoordinator> weak = coordinator;
    coordinator->_recovery = std::make_shared<VoiceRoomsRuntimeRecoveryCoordinator>(
        coordinator->_d.hooks,
        [weak](QString roomId) -> QCoro::Task<bool> {
            const auto self = weak.lock();
            if (!self)
                co_return false;
            co_return co_await self->recoverRuntimeAuthorization(std::move(roomId));
        },
        coordinator->_d.runtime, coordinator->_d.scheduler);
    // Receives _recovery, so it can only be built after it.
    coordinator->_forcedMoves = std::make_shared<VoiceRoomsForcedMoveCoordinator>(VoiceRoomsForcedMoveCoordinator::Dependencies{
        coordinator->_d.repository, coordinator->_d.runtime, coordinator->_d.scheduler, coordinator->_recovery,
        coordinator->_d.hooks});
    return coordinator;
}

VoiceRoomsRuntimeSessionCoordinator::VoiceRoomsRuntimeSessionCoordinator(Dependencies dependencies)
    : _d(std::move(dependencies))
{
    // runEntry calls attemptIds without testing it, so it must be filled here.
    if (!_d.attemptIds)
        _d.attemptIds = generateVoiceRoomEntryAttemptId;
}

VoiceRoomsRuntimeSessionCoordinator::~VoiceRoomsRuntimeSessionCoordinator() = default;

QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::handleForcedMove(QString sourceRoomId, QString memberId,
                                                                        QString targetRoomId)
{
    return _forcedMoves->handle(std::move(sourceRoomId), std::move(memberId), std::move(targetRoomId));
}

void VoiceRoomsRuntimeSessionCoordinator::cancelForcedMoveForManualAction(const QString &roomId)
{
    _forcedMoves->cancelForManualAction(roomId);
}

// Returns true if the member is already in or the attempt succeeds. While an attempt runs, a call
// for the same room waits for that result and its own password goes unused; a call for another
// room gets false.
QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::enterRoom(QString roomId, std::optional<QString> password)
{
    const auto self = shared_from_this();
    if (_disposed || _leave)
        co_return false;
    const VoiceRoomsState state = _d.hooks.readState();
    const VoiceRuntimeStatus &status = state.runtimeStatus;
    if (state.runtimeRoomId == roomId && status.connectionState == VoiceRuntimeConnectionState::reconnecting)
        co_return false;
    const bool settledIn =
        state.entryPhase == VoiceRoomEntryPhase::ready || state.entryPhase == VoiceRoomEntryPhase::listeningOnly;
    // With a mock token the settled phase alone counts as being in, since no connected status is
    // required.
    const bool mock = state.lastToken && state.lastToken->mode == VoiceRoomTokenMode::mock;
    if (state.entryRoomId == roomId && settledIn && (status.isConnected() || mock))
        co_return true; // already in
    if (_entry) {
        if (_entry->roomId != roomId)
            co_return false;
        // Copied, because _entry may be reset while this caller is still waiting.
        const async::SharedFuture<bool> joined = _entry->future;
        co_return co_await joined;
    }
    if (!_d.entryRepository)
        co_return co_await requestToken(roomId, std::move(password));

    _recovery->allowRoom(roomId);
    _leftRooms.remove(roomId);
    _entryFailureRoomId.reset();
    const quint64 generation = ++_generation;
    async::SharedPromise<bool> promise;
    const async::SharedFuture<bool> future = promise.future();
    // Stored before the attempt is spawned, so that a second call or an attempt that finishes at
    // once already finds it.
    _entry = InFlight{roomId, future};
    const std::weak_ptr<VoiceRoomsRuntimeSessionCoordinator> weak = weak_from_this();
    future.onSettled([weak, future] {
        const auto alive = weak.lock();
        // Clears only its own attempt. After a session reset _entry may hold a newer one, which
        // must stay.
        if (alive && alive->_entry && alive->_entry->future.sameAs(future))
            alive->_entry.reset();
    });
    // The attempt runs on its own and settles the promise; the first caller waits on the same
    // future as later ones.
    async::spawn(settleVoiceRoomPromise(runEntry(generation, roomId, std::move(password)), promise));
    co_return co_await future;
}

QCoro::Task<bool> VoiceRoomsRuntimeSessionCoordinator::runEntry(quint64 generation, QString roomId,
                                                                std::optional<QString> password)
{
    const auto self = shared_from_this();
    const auto &hooks = _d.hooks;
    const auto runtime = _d.runtime;
    _forcedMoves->cancelForManualAction(roomId); // a manual entry cancels a pending forced move
    // Kept so that a refusal can bring back the entry room, attempt and phase from before.
    const VoiceRoomsState before = hooks.readState();
    if (!before.isLoaded())
        co_return false;
    const auto attempt = std::make_shared<EntryAttempt>(*_d.scheduler, _d.attemptIds());
    const QString attemptId = attempt->attemptId;
    hooks.setState(hooks.readState().withEntryPhase(attemptId, VoiceRoomEntryPhase::authorizing, roomId));

    // Steps after the authorisation resolve to {entered, telemetry result}; failures are thrown
    // and sorted out below, once the awaits are done.
    struct Resolution {
        bool entered = false;
        QString result;
    };
    // The coroutine reads its captures from this closure, which therefore has to live until the
    // outcome below has been awaited.
    const auto steps = [this, self, attempt, generation, roomId, password, runtime]() -> QCoro::Task<Resolution> {
        const auto &controller = _d.hooks;
        const QString attemptId = attempt->attemptId;
        const auto repository = _d.entryRepository;
        const async::Millis enterStarted = attempt->now();
        auto entered = co_await async::attempt(
            repository->enterRoom(QString::fromLatin1(kVoiceRoomDevice), attemptId, password, roomId));
        // The error is held back until the time is recorded, so refused requests report their
        // duration too.
        attempt->enterApiMs = attempt->since(enterStarted);
        entered.rethrowIfFailed();
        const VoiceRoomEntryResult result = std::move(entered).value();
        // The service has already accepted the entry, so an overtaken attempt must take it back;
        // false says that no connection was begun.
        if (!current(generation)) {
            co_await rollbackEntry(false, attemptId, generation, roomId);
            co_return Resolution{false, QStringLiteral("superseded")};
        }
        // An answer for another attempt must not be used. Thrown as an ApiFailure, it takes the
        // same path as a refusal.
        if (result.entryAttemptId != attemptId) {
            co_await rollbackEntry(false, attemptId, generation, roomId);
            throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("VOICE_ROOM_ENTRY_ATTEMPT_MISMATCH"),
                             QString::fromUtf16(voice_room_texts::attemptMismatch));
        }
        const auto token = std::make_shared<const VoiceRoomToken>(result.grant.token);
        // When a mute was observed for this attempt, the returned room is not applied over the
        // state and the microphone stays off during the connect, even if the policy allows it.
        const bool observedMute = voiceRoomEntryObservedMute(controller.readState(), attemptId, roomId, *token);
        if (!observedMute)
            controller.applyEnteredRoomImmediate(result.room);
        controller.setState(controller.readState().withToken(roomId, token));
        controller.setState(controller.readState().withEntryPhase(attemptId, VoiceRoomEntryPhase::connecting, roomId));

        const bool micOnConnect = result.microphonePolicy.allowed && !observedMute;
        attempt->connectStarted = true;
        const async::Millis connectStarted = attempt->now();
        auto connected = co_await async::attempt(connectVoiceRoomRuntime(result.grant, runtime, micOnConnect));
        attempt->mediaConnectMs = attempt->since(connectStarted);
        connected.rethrowIfFailed();
        const VoiceRuntimeStatus status = std::move(connected).value();
        // From here on a connection exists, so the rollback is told that connecting had started.
        if (!current(generation)) {
            co_await rollbackEntry(true, attemptId, generation, roomId);
            co_return Resolution{false, QStringLiteral("superseded")};
        }
        if (token->mode != VoiceRoomTokenMode::livekit) {
            // A mock grant: in the room without a conferencing connection.
            controller.setState(controller.readState().withEntryPhase(attemptId, VoiceRoomEntryPhase::ready, roomId, std::nullopt, status));
            scheduleBackgroundSync(generation);
            co_return Resolution{true, QStringLiteral("ready")};
        }
        controller.setState(
            controller.readState().withEntryPhase(attemptId, VoiceRoomEntryPhase::enablingMicrophone, roomId, roomId, status));
        attempt->permissionPrompted = status.micPermission == MicPermissionState::prompt;
        // A value means the member stays a listener and the microphone step is skipped; an empty
        // result goes on to switch it on.
        const std::optional<VoiceRuntimeStatus> listening = co_await voiceRoomEntryListeningStatus(
            runtime, status, result.microphonePolicy, controller.readState(), observedMute, roomId);
        if (!current(generation))
            co_return Resolution{false, QStringLiteral("failed")};
        if (listening) {
            controller.setState(
                controller.readState().withEntryPhase(attemptId, VoiceRoomEntryPhase::listeningOnly, roomId, roomId, *listening));
            scheduleBackgroundSync(generation);
            co_return Resolution{true, QStringLiteral("listening_only")};
        }

        const async::Millis micStarted = attempt->now();
        std::optional<async::Outcome<VoiceRuntimeStatus>> switchedOn;
        // If the connect already brought the microphone up, its status is reused and no second
        // request is made.
        if (status.micEnabled)
            switchedOn.emplace(async::Outcome<VoiceRuntimeStatus>::success(status));
        else
            switchedOn.emplace(co_await async::attempt(runtime->setMicrophoneEnabled(true)));
        const async::Outcome<VoiceRuntimeStatus> &microphone = *switchedOn;
        attempt->micEnableMs = attempt->since(micStarted);
        if (!current(generation)) {
            co_await rollbackEntry(true, attemptId, generation, roomId);
            co_return Resolution{false, QStringLiteral("superseded")};
        }
        if (microphone.succeeded()) {
            controller.setState(controller.readState().withEntryPhase(attemptId, VoiceRoomEntryPhase::ready, roomId, roomId,
                                                            microphone.value()));
            scheduleBackgroundSync(generation);
            co_return Resolution{true, QStringLiteral("ready")};
        }
        // A microphone that fails does not fail the entry: the member stays connected as a
        // listener. The runtime's own message is shown if it has one, else the general text.
        const VoiceRuntimeStatus &live = runtime->status();
        const VoiceRuntimeStatus listeningStatus = live.copyWith(
            {.connectionState = VoiceRuntimeConnectionState::connected,
             .micEnabled = false,
             .message = live.message.value_or(QString::fromUtf16(voice_room_texts::microphoneUnavailableListening))});
        controller.setState(
            controller.readState().withEntryPhase(attemptId, VoiceRoomEntryPhase::listeningOnly, roomId, roomId, listeningStatus));
        scheduleBackgroundSync(generation);
        co_return Resolution{true, QStringLiteral("listening_only")};
    };

    // Keeps an ApiFailure apart from other exceptions: failure() yields the former, and the rest
    // are rethrown further down.
    auto outcome = co_await async::attempt<ApiFailure>(async::invokeTask(steps));
    if (outcome.succeeded()) {
        const Resolution resolution = std::move(outcome).value();
        reportEntryTelemetry(attempt->telemetry(resolution.result));
        co_return resolution.entered;
    }
    if (const ApiFailure *failure = outcome.failure()) {
        // The service refused: the entry the member had before the attempt is back.
        if (current(generation)) {
            _entryFailureRoomId = roomId;
            // Starts from the live state and puts back three fields only, so other changes made
            // during the attempt survive.
            VoiceRoomsState restored = hooks.readState();
            restored.entryRoomId = before.entryRoomId;
            restored.entryAttemptId = before.entryAttemptId;
            restored.entryPhase = before.entryPhase;
            hooks.setState(restored.withActionFailure(sharedVoiceRoomFailure(*failure)));
        }
        reportEntryTelemetry(attempt->telemetry(QStringLiteral("authorization_failed")));
        co_return false;
    }
    QString message = QString::fromUtf16(voice_room_texts::connectFailed);
    try {
        outcome.rethrowIfFailed();
    } catch (const VoiceRuntimeException &failure) {
        message = failure.message();
    } catch (...) {
        // The text of an unexpected exception goes to the log only; the member sees the general
        // connect message.
        safeDebugLogCurrentException("voice-room-entry");
    }
    // Runs even for an overtaken attempt, as what it began still needs undoing. The generation is
    // tested again afterwards, because a newer attempt may have started during the wait.
    co_await rollbackEntry(attempt->connectStarted, attemptId, generation, roomId);
    if (current(generation)) {
        hooks.setState(hooks.readState().withoutRuntimeToken(VoiceRuntimeStatus::idle()));
        hooks.setState(hooks.readState().withEntryPhase(attemptId, VoiceRoomEntryPhase::failed, roomId));
        hooks.setState(hooks.readState().withActionFailure(voiceRuntimeConnectFailure(message)));
    }
    reportEntryTelemetry(attempt->telemetry(QStringLiteral("connect_failed")));
    co_return false;
}

// Reporting is optional and runs apart from the entry, so a slow or failing reporter neither
// delays nor changes its result.
void VoiceRoomsRuntimeSessionCoordinator::reportEntryTelemetry(const VoiceRoomEntryTelemetry &telemetry)
{
    if (!_d.reportEntry)
        return;
    async::spawn(ignoreBackgroundFailure(async::invokeTask(_d.reportEntry, telemetry)));
}

void VoiceRoomsRuntimeSessionCoordinator::scheduleBackgroundSync(quint64 generation)
{
    const std::weak_ptr<VoiceRoomsRuntimeSessionCoordinator> weak = weak_from_this();
    // The callback holds no strong pointer, so the timer does not keep the coordinator alive. If
    // another attempt begins during the delay, the generation differs and this sync is dropped.
    _syncTimer = _d.scheduler->after(backgroundSyncDelay, [weak, generation] {
        const auto self = weak.lock();
        if (self && self->current(generation))
            async::spawn(self->runBackgroundSync());
    });
}

// Both tasks are created before the first wait, and each has its failure caught separately, so one
// failing does not stop the other.
QCoro::Task<void> VoiceRoomsRuntimeSessionCoordinator::runBackgroundSync()
{
    const auto self = shared_from_this();
    const auto &hooks = _d.hooks;
    auto listed = async::SharedFuture<void>::fromTask(
        ignoreBackgroundFailure(discardBool(async::invokeTask(hooks.refreshAfterAction, hooks.readState()))));
    auto refreshed = async::SharedFuture<void>::fromTask(ignoreBackgroundFailure(async::invokeTask(hooks.runRefreshHook)));
    co_await listed;
    co_await refreshed;
}

// Safe to call repeatedly. The generation is raised and the helpers are disposed before the
// disconnect, so the drop it causes does not start a recovery.
void VoiceRoomsRuntimeSessionCoordinator::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _entryFailureRoomId.reset();
    ++_generation;
    _syncTimer.cancel();
    _forcedMoves->dispose();
    _recovery->dispose();
    if (_d.hooks.readState().runtimeRoomId) {
        // The closure holds the runtime itself, since the disconnect may finish after the
        // coordinator is gone.
        const auto runtime = _d.runtime;
        unawaitedVoiceRuntimeCleanup([runtime]() -> QCoro::Task<void> { (void)co_await runtime->disconnect(); },
                                     QStringLiteral("voice room controller dispose disconnect"));
    }
}

// Only tells the service that the member leaves; it neither disconnects the runtime nor changes
// the state. It does nothing after dispose, so it has to be called before.
void VoiceRoomsRuntimeSessionCoordinator::leaveEnteredRoomInBackground()
{
    if (_disposed)
        return;
    const VoiceRoomsState state = _d.hooks.readState();
    const std::optional<QString> room = state.runtimeRoomId ? state.runtimeRoomId : state.entryRoomId;
    if (!room || !_d.repository)
        return;
    const auto repository = _d.repository;
    // The attempt id is sent only if it belongs to the room being left. With the runtime in room A
    // and the entry in room B, A is left without an id.
    const std::optional<QString> attemptId = state.entryRoomId == room ? state.entryAttemptId : std::nullopt;
    unawaitedVoiceRuntimeCleanup(
        [repository, roomId = *room, attemptId]() -> QCoro::Task<void> {
            (void)co_await repository->leaveWithOutcome(roomId, attemptId);
        },
        QStringLiteral("voice room island exit leave"));
}

// Forgets the old session's work but leaves the coordinator usable, as _disposed is not set.
void VoiceRoomsRuntimeSessionCoordinator::resetForSession()
{
    ++_generation;
    _syncTimer.cancel();
    // Dropping the entry does not stop its coroutine; the raised generation makes that run stale,
    // and a new entry can start at once.
    _entry.reset();
    _leave.reset();
    _leftRooms.clear();
    const VoiceRoomsState state = _d.hooks.readState();
    if (state.runtimeRoomId) {
        _forcedMoves->cancelForManualAction(*state.runtimeRoomId);
        const auto runtime = _d.runtime;
        unawaitedVoiceRuntimeCleanup([runtime]() -> QCoro::Task<void> { (void)co_await runtime->disconnect(); },
                                     QStringLiteral("voice room session rotation disconnect"));
    }
}
