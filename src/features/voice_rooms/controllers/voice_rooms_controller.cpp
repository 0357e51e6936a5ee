/*
 * Holds one island's voice room list and state, and passes the member's actions on to four
 * coordinators that write back through hooks. Room lists from a refresh, a snapshot or an action
 * meet in applyListedRooms and go on to applyRooms, which hands them to the shared authoritative
 * apply. Two checks protect the waits: a generation number, raised when newer list work starts,
 * and an identity of the state and runtime taken beforehand. A result that fails either check is
 * dropped. setState publishes the changes, and dispose ends the work for good.
 */
#include "features/voice_rooms/controllers/voice_rooms_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/voice_runtime.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"
#include "features/voice_rooms/controllers/voice_rooms_participant_audio_coordinator.h"
#include "features/voice_rooms/controllers/voice_rooms_rest_mutation_coordinator.h"
#include "features/voice_rooms/controllers/voice_rooms_runtime_apply.h"
#include "features/voice_rooms/controllers/voice_rooms_runtime_device_coordinator.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"

#include <QPointer>

#include <algorithm>

// Replaces the listed room in place, drops it when it is closed, or adds it when it is new, then
// orders by id. With a and c listed, an open b gives a, b, c, while a closed c gives only a.
QList<VoiceRoom> mergeMutatedVoiceRoom(const QList<VoiceRoom> &rooms, const VoiceRoom &room)
{
    // Either sign of closing is enough, so a room with a closing time is removed whatever its
    // status says.
    const bool removed = room.status == VoiceRoomStatus::closed || room.closedAt.has_value();
    QList<VoiceRoom> merged;
    merged.reserve(rooms.size() + 1);
    bool found = false;
    for (const VoiceRoom &listed : rooms) {
        if (listed.id != room.id) {
            merged.append(listed);
            continue;
        }
        found = true;
        if (!removed)
            merged.append(room);
    }
    // A closed room that was not listed must not be added by its own closing.
    if (!found && !removed)
        merged.append(room);
    std::stable_sort(merged.begin(), merged.end(), [](const VoiceRoom &a, const VoiceRoom &b) { return a.id < b.id; });
    return merged;
}

VoiceRoomsController::VoiceRoomsController(Dependencies dependencies) : _d(std::move(dependencies))
{
    // One set of hooks is shared by all four coordinators, so they see and write the same state.
    const VoiceRoomsControllerHooks controllerHooks = hooks();
    _restMutations = std::make_shared<VoiceRoomsRestMutationCoordinator>(VoiceRoomsRestMutationCoordinator::Dependencies{
        _d.islandId, _d.repository, _d.runtime, _d.scheduler, _d.sceneMutations, controllerHooks});
    _participantAudio = std::make_shared<VoiceRoomsParticipantAudioCoordinator>(
        VoiceRoomsParticipantAudioCoordinator::Dependencies{_d.islandId, _d.listeningPreferences, _d.runtime,
                                                            controllerHooks});
    _runtimeDevices = std::make_shared<VoiceRoomsRuntimeDeviceCoordinator>(_d.runtime, controllerHooks);
    // Comes after _restMutations, which it is given; an earlier call would pass a null pointer.
    _runtimeSession = VoiceRoomsRuntimeSessionCoordinator::create({.repository = _d.repository,
                                                                   .entryRepository = _d.repository,
                                                                   .runtime = _d.runtime,
                                                                   .scheduler = _d.scheduler,
                                                                   .restMutations = _restMutations,
                                                                   .hooks = controllerHooks,
                                                                   .reportEntry = _d.reportEntry,
                                                                   .attemptIds = _d.attemptIds});
}

VoiceRoomsController::~VoiceRoomsController()
{
    // Coordinators are shared and may live on in running tasks, so they are told to stop here too.
    // After an explicit dispose this does nothing.
    dispose();
}

namespace {

QCoro::Task<void> nothingToDo()
{
    co_return;
}

// False tells the awaiting coordinator that no list was applied.
QCoro::Task<bool> notApplied()
{
    co_return false;
}

} // namespace

VoiceRoomsControllerHooks VoiceRoomsController::hooks()
{
    // Each hook holds the controller by a guard: coordinators' work may outlive it. The tasks they
    // return are the controller's own, which guard themselves across their waits.
    const QPointer<VoiceRoomsController> guard(this);
    VoiceRoomsControllerHooks hooks;
    // Once the controller is gone the coordinators read a loading state, without rooms of a former
    // session.
    hooks.readState = [guard] { return guard ? guard->_state : VoiceRoomsState::loadingState(); };
    hooks.setState = [guard](VoiceRoomsState state) {
        if (guard)
            guard->setState(std::move(state));
    };
    hooks.applyMutatedRoom = [guard](VoiceRoom room, VoiceRoomsState state) {
        return guard ? guard->applyMutatedRoom(std::move(room), std::move(state)) : nothingToDo();
    };
    hooks.applyEnteredRoomImmediate = [guard](VoiceRoom room) {
        if (guard)
            guard->applyEnteredRoomImmediate(room);
    };
    hooks.refreshAfterAction = [guard](VoiceRoomsState state) {
        return guard ? guard->refreshAfterAction(std::move(state)) : notApplied();
    };
    hooks.runRefreshHook = [guard] { return guard ? guard->runRefreshHook() : nothingToDo(); };
    hooks.isActive = [guard] { return guard && guard->alive(); };
    return hooks;
}

void VoiceRoomsController::setState(VoiceRoomsState state)
{
    // A task that ends after dispose can still call this; its state is dropped and nobody is
    // notified.
    if (_disposed)
        return;
    _state = std::move(state);
    // Directly connected listeners run inside this emit and may start new work, so _state can
    // already differ when the call returns.
    emit changed();
}

std::optional<QString> VoiceRoomsController::entryFailureRoomId() const
{
    return _disposed ? std::nullopt : _runtimeSession->entryFailureRoomId();
}

bool VoiceRoomsController::isRoomLeftByMember(const QString &roomId) const
{
    return _runtimeSession->isRoomLeftByMember(roomId);
}

// Callers share the running read unless they force a new one. A forced read raises the generation,
// so the older one still finishes but its list is not applied.
async::SharedFuture<void> VoiceRoomsController::refresh(bool force)
{
    if (_disposed)
        return async::SharedFuture<void>::ready();
    if (_refreshInFlight && !force)
        return *_refreshInFlight;
    const quint64 generation = ++_generation;
    // The higher generation also invalidates a page being loaded, so its loading mark and its
    // failure are cleared with it.
    _loadingMoreGeneration.reset();
    _loadMoreFailure.reset();
    async::SharedPromise<void> promise;
    const async::SharedFuture<void> future = promise.future();
    _refreshInFlight = future;
    const QPointer<VoiceRoomsController> guard(this);
    future.onSettled([guard, future] {
        // A forced refresh may have registered another future meanwhile; clearing without the
        // comparison would let a third caller start a needless read.
        if (guard && guard->_refreshInFlight && guard->_refreshInFlight->sameAs(future))
            guard->_refreshInFlight.reset();
    });
    async::spawn(settleVoiceRoomPromise(runRefresh(generation), promise));
    return future;
}

QCoro::Task<void> VoiceRoomsController::runRefresh(quint64 generation)
{
    const QPointer<VoiceRoomsController> guard(this);
    // Own copies of the shared pointers keep repository and runtime alive if the controller is
    // destroyed during the wait.
    const auto repository = _d.repository;
    const auto runtime = _d.runtime;
    // Taken before the read starts, so a change of the member's entry or runtime during the wait
    // can be noticed afterwards.
    const VoiceRoomsRuntimeApplyIdentity identity(_state, runtime->status());
    // A loaded list stays visible while it is read again; only a first load shows the loading
    // state.
    setState(_state.isLoaded() ? _state.asRefreshing() : VoiceRoomsState::loadingState());
    auto page = co_await async::attempt<ApiFailure>(repository->fetchVoiceRoomsPage(_d.islandId, std::nullopt));
    // The guard must be tested first: after destruction the members in the other conditions may
    // not be read.
    if (!guard || !alive() || generation != _generation)
        co_return;
    // The runtime's own room name and identity count only once this island has a runtime side:
    // before that, a call another island's controller ends meanwhile must not keep this list out.
    const bool ownsRuntimeSide = _state.runtimeRoomId || _state.lastToken || _state.entryAttemptId;
    if (!identity.matchesState(_state) || (ownsRuntimeSide && !identity.matchesRuntime(runtime->status()))) {
        // The list may predate what changed meanwhile: not applied. Nothing newer reads the list
        // for this refresh, so the refreshing mark goes.
        if (_state.isRefreshing) {
            VoiceRoomsState settled = _state;
            settled.isRefreshing = false;
            setState(std::move(settled));
        }
        co_return;
    }
    if (const ApiFailure *failure = page.failure()) {
        const VoiceRoomFailure shared = sharedVoiceRoomFailure(*failure);
        // A list already shown is kept and only marked with the failure; without one the failure
        // becomes the whole state.
        setState(_state.isLoaded() ? _state.withRefreshFailure(shared) : VoiceRoomsState::forFailure(shared));
        co_return;
    }
    VoiceRoomList list = std::move(page).value();
    // Read before the cursor is moved out in the call below.
    const bool hasMore = list.nextCursor.has_value();
    co_await applyListedRooms(std::move(list.rooms), generation, std::move(list.nextCursor), hasMore);
}

// Takes a list that was already read elsewhere and treats it like a first page, superseding reads
// that are still running.
QCoro::Task<void> VoiceRoomsController::replaceFromSnapshot(QList<VoiceRoom> rooms, bool hasMore)
{
    if (_disposed)
        co_return;
    const quint64 generation = ++_generation;
    _refreshInFlight.reset(); // a running read is not stopped; the generation drops its result
    _loadingMoreGeneration.reset();
    _loadMoreFailure.reset();
    // The next page is asked for after the last room's id. An empty snapshot that claims more
    // rooms gives no cursor, so loadMore then returns at once.
    std::optional<QString> cursor;
    if (hasMore && !rooms.isEmpty())
        cursor = rooms.last().id;
    co_await applyListedRooms(std::move(rooms), generation, std::move(cursor), hasMore);
}

// Makes sure the member's own room is not lost just because the list is partial, then applies the
// list. Callers pass the generation they raised, and a newer one stops the work at the checks.
QCoro::Task<void> VoiceRoomsController::applyListedRooms(QList<VoiceRoom> rooms, quint64 generation,
                                                         std::optional<QString> nextCursor, bool hasMore)
{
    const QPointer<VoiceRoomsController> guard(this);
    const auto runtime = _d.runtime;
    const VoiceRoomsRuntimeApplyIdentity identity(_state, runtime->status());
    if (!alive() || generation != _generation)
        co_return;
    // Must be asked after each wait here. The guard comes first since the remaining conditions
    // read the controller.
    const auto stillCurrent = [&] {
        return guard && guard->alive() && generation == guard->_generation && identity.matches(guard->_state, runtime->status());
    };
    _listComplete = !hasMore;
    QList<VoiceRoom> list = rooms;
    // The connected room counts first, then the one being entered, then the room of the last
    // grant.
    const std::optional<QString> kept =
        _state.runtimeRoomId ? _state.runtimeRoomId : (_state.entryRoomId ? _state.entryRoomId : _state.lastTokenRoomId);
    const bool listed = kept && std::any_of(list.begin(), list.end(), [&](const VoiceRoom &room) { return room.id == *kept; });
    // Needed only for a partial list: in a complete one the room's absence is already the answer.
    if (hasMore && kept && !listed) {
        // The member's own room is on a later page: confirmed on its own.
        std::optional<VoiceRoom> remembered;
        // Copied, because the pointer leads into _state, which may be replaced during the wait.
        if (const VoiceRoom *own = _state.room(*kept))
            remembered = *own;
        auto fetched = co_await async::attempt<ApiFailure>(_d.repository->fetchVoiceRoom(*kept));
        if (!stillCurrent())
            co_return;
        // Set by a refusal of the service and also by an answer for another room or island, which
        // must not be listed. Exceptions of other kinds go on to the caller.
        std::optional<ApiFailure> failure;
        if (const ApiFailure *refused = fetched.failure())
            failure = *refused;
        else if (fetched.failedOtherwise())
            fetched.rethrowIfFailed();
        else if (fetched.value().id == *kept && fetched.value().islandId == _d.islandId)
            list.append(fetched.value());
        else
            failure = ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("VOICE_ROOM_DETAIL_SCOPE_MISMATCH"),
                                 QString::fromUtf16(voice_room_texts::roomDetailMismatch));
        // Forbidden and not found are definite answers: the list is applied without the room.
        // Another failure, such as a lost connection, proves nothing about it.
        const bool gone = failure && (failure->kind() == ApiFailureKind::forbidden || failure->kind() == ApiFailureKind::notFound);
        if (failure && !gone) {
            // Unconfirmed: the previous copy stays and the runtime is left alone.
            if (remembered)
                list.append(*remembered);
            _nextCursor = nextCursor;
            // The rooms are written first, and the failure is then set on that new state; building
            // both from the old state would lose the rooms.
            setState(_state.withRooms(std::move(list)));
            setState(_state.withRefreshFailure(sharedVoiceRoomFailure(*failure)));
            co_return;
        }
    }
    // Covers the path without a fetch as well, before the cursor and the rooms are replaced.
    if (!stillCurrent())
        co_return;
    _nextCursor = nextCursor;
    co_await applyRooms(std::move(list), _state, generation);
}

// Hands over callbacks instead of the controller, since the apply waits and may outlast it.
// isCurrent turns false once newer list work raises the generation.
QCoro::Task<void> VoiceRoomsController::applyRooms(QList<VoiceRoom> rooms, VoiceRoomsState state, quint64 generation)
{
    const QPointer<VoiceRoomsController> guard(this);
    VoiceRoomsAuthoritativeApply apply;
    apply.listComplete = _listComplete;
    apply.isCurrent = [guard, generation] { return guard && guard->alive() && guard->_generation == generation; };
    apply.participantAudio = _participantAudio;
    apply.state = std::move(state);
    apply.readState = [guard] { return guard ? guard->_state : VoiceRoomsState::loadingState(); };
    apply.rooms = std::move(rooms);
    apply.runtime = _d.runtime;
    apply.scheduler = _d.scheduler;
    apply.writeState = [guard](VoiceRoomsState next) {
        if (guard)
            guard->setState(std::move(next));
    };
    co_await applyAuthoritativeVoiceRooms(std::move(apply));
}

QCoro::Task<void> VoiceRoomsController::applyMutatedRoom(VoiceRoom room, VoiceRoomsState state)
{
    // Merged into the caller's rooms, not into _state. The generation is used as it stands, so a
    // later refresh supersedes this apply.
    QList<VoiceRoom> merged = mergeMutatedVoiceRoom(state.rooms, room);
    co_await applyRooms(std::move(merged), std::move(state), _generation);
}

void VoiceRoomsController::applyEnteredRoomImmediate(const VoiceRoom &room)
{
    // Written straight to the state without the authoritative apply, so the entered room shows
    // without a wait. Before a list is loaded there is nothing to merge into.
    if (_state.isLoaded())
        setState(_state.withRooms(mergeMutatedVoiceRoom(_state.rooms, room)));
}

// Reads the next page and merges it. It stays out while a refresh, a mutation or an entry runs,
// because those replace the list or the identity the page would be checked against.
QCoro::Task<void> VoiceRoomsController::loadMore()
{
    if (_disposed || !_nextCursor || isLoadingMore() || _refreshInFlight || _state.isRefreshing
        || _state.mutatingRoomId || _state.isEntryInProgress())
        co_return;
    const QPointer<VoiceRoomsController> guard(this);
    const auto runtime = _d.runtime;
    // Raised here too, so later list work invalidates this page, and this page invalidates an
    // apply still running.
    const quint64 generation = ++_generation;
    const VoiceRoomsRuntimeApplyIdentity identity(_state, runtime->status());
    _loadingMoreGeneration = generation;
    _loadMoreFailure.reset();
    emit changed();
    // Copied for the comparison after the wait: the page fits only if the list still ends at the
    // same cursor.
    const QString cursor = *_nextCursor;
    auto page = co_await async::attempt<ApiFailure>(_d.repository->fetchVoiceRoomsPage(_d.islandId, cursor));
    if (!guard)
        co_return;
    const bool current = alive() && generation == _generation && identity.matches(_state, runtime->status());
    if (page.succeeded() && current && _nextCursor == cursor && !_state.mutatingRoomId) {
        VoiceRoomList list = std::move(page).value();
        _nextCursor = list.nextCursor;
        // Only the last page makes the list complete, so that a missing room then counts as really
        // missing.
        if (!list.nextCursor)
            _listComplete = true;
        // Rooms keep their places and take the newer copy; unknown ones follow at the end. With a
        // and b held, a page of b and c gives a, the new b, c.
        QList<VoiceRoom> merged;
        for (const VoiceRoom &room : _state.rooms) {
            const auto fresh = std::find_if(list.rooms.cbegin(), list.rooms.cend(),
                                            [&](const VoiceRoom &candidate) { return candidate.id == room.id; });
            merged.append(fresh != list.rooms.cend() ? *fresh : room);
        }
        for (const VoiceRoom &room : list.rooms) {
            if (!_state.room(room.id))
                merged.append(room);
        }
        setState(_state.withRooms(std::move(merged)));
    } else if (const ApiFailure *failure = page.failure(); failure && current) {
        // Kept apart from the list's state, and the cursor stays, so the same page can be asked
        // for again.
        _loadMoreFailure = sharedVoiceRoomFailure(*failure);
    }
    // Clears only its own mark. A refresh or a reset may have cleared it already, and a newer page
    // load would have set its own.
    if (_loadingMoreGeneration == generation) {
        _loadingMoreGeneration.reset();
        if (!_disposed)
            emit changed();
    }
    // Rethrown last, so an unexpected exception does not leave the loading mark set.
    if (page.failedOtherwise())
        page.rethrowIfFailed();
}

// Reads the first page again after an action. Unlike runRefresh it sets no refreshing mark,
// reports a failure as the action's, and requires the runtime to match in any case.
QCoro::Task<bool> VoiceRoomsController::refreshAfterAction(VoiceRoomsState state)
{
    (void)state; // a failure goes onto the state as it is then, not onto the caller's copy
    const QPointer<VoiceRoomsController> guard(this);
    const auto runtime = _d.runtime;
    const quint64 generation = ++_generation;
    _loadingMoreGeneration.reset();
    _loadMoreFailure.reset();
    const VoiceRoomsRuntimeApplyIdentity identity(_state, runtime->status());
    auto page = co_await async::attempt<ApiFailure>(_d.repository->fetchVoiceRoomsPage(_d.islandId, std::nullopt));
    // False also covers a result overtaken by newer work, in which case no failure is shown.
    if (!guard || !alive() || generation != _generation || !identity.matches(_state, runtime->status()))
        co_return false;
    if (const ApiFailure *failure = page.failure()) {
        setState(_state.withActionFailure(sharedVoiceRoomFailure(*failure)));
        co_return false;
    }
    VoiceRoomList list = std::move(page).value();
    const bool hasMore = list.nextCursor.has_value();
    co_await applyListedRooms(std::move(list.rooms), generation, std::move(list.nextCursor), hasMore);
    // Says that the page was read and handed over; the apply may still have stopped at one of its
    // own checks.
    co_return true;
}

// A failing hook is logged and swallowed, so it cannot turn a finished action into a failed one.
QCoro::Task<void> VoiceRoomsController::runRefreshHook()
{
    if (!_d.refreshHook)
        co_return;
    auto outcome = co_await async::attempt(async::invokeTask(_d.refreshHook));
    if (outcome.failed())
        safeDebugLog("voice-room-refresh-hook", outcome.error());
}

QCoro::Task<bool> VoiceRoomsController::enterRoom(QString roomId, std::optional<QString> password)
{
    return _runtimeSession->enterRoom(std::move(roomId), std::move(password));
}

QCoro::Task<bool> VoiceRoomsController::leave(QString roomId)
{
    // Must come before the leave: the next call moves roomId away, and a forced move still under
    // way would compete with what the member chose.
    _runtimeSession->cancelForcedMoveForManualAction(roomId);
    return _runtimeSession->leaveRoom(std::move(roomId));
}

QCoro::Task<bool> VoiceRoomsController::resumeRuntime(QString roomId)
{
    return _runtimeSession->resumeRuntime(std::move(roomId));
}

QCoro::Task<bool> VoiceRoomsController::resumeAuthorizedRuntime(std::optional<QString> participantIdentity, QString roomId)
{
    return _runtimeSession->resumeAuthorizedRuntime(std::move(participantIdentity), std::move(roomId));
}

QCoro::Task<bool> VoiceRoomsController::handleForcedMove(QString sourceRoomId, QString memberId, QString targetRoomId)
{
    return _runtimeSession->handleForcedMove(std::move(sourceRoomId), std::move(memberId), std::move(targetRoomId));
}

QCoro::Task<bool> VoiceRoomsController::toggleMic(QString roomId)
{
    return _runtimeDevices->toggleMicrophone(std::move(roomId));
}

QCoro::Task<bool> VoiceRoomsController::selectAudioInputDevice(QString roomId, QString deviceId)
{
    return _runtimeDevices->selectAudioInputDevice(std::move(roomId), std::move(deviceId));
}

QCoro::Task<bool> VoiceRoomsController::refreshAudioInputs(QString roomId)
{
    return _runtimeDevices->refreshAudioInputs(std::move(roomId));
}

QCoro::Task<void> VoiceRoomsController::setRemoteParticipantVolume(QString participantIdentity, double volume)
{
    return _participantAudio->setVolume(std::move(participantIdentity), volume);
}

QCoro::Task<void> VoiceRoomsController::setRemoteParticipantMuted(QString participantIdentity, bool muted)
{
    return _participantAudio->setMuted(std::move(participantIdentity), muted);
}

// Drops the volumes of the former owner before the new owner's are applied. Nothing happens when
// the coordinator reports no change to act on, or before a list is loaded.
void VoiceRoomsController::configurePreferenceOwner(std::optional<QString> owner)
{
    if (_disposed || !_participantAudio->configurePreferenceOwner(std::move(owner)) || !_state.isLoaded())
        return;
    // A copy of the keys, since the state they come from is replaced below.
    const QStringList participants = _state.audioPreferences.keys();
    for (const QString &participant : participants) {
        // Both places must forget the participant: the coordinator's record and the setting in
        // effect in the runtime.
        _participantAudio->forgetParticipant(participant);
        _d.runtime->clearRemoteParticipantAudioPreference(participant);
    }
    setState(_state.withoutAudioPreferences(participants));
    // The list again, which restores the new owner's saved volumes.
    async::spawn(applyRooms(_state.rooms, _state, _generation));
}

QCoro::Task<bool> VoiceRoomsController::createRoom(VoiceRoomPlacement placement)
{
    // The coordinator is given the hooks, not the controller, so what it changes in the state
    // arrives through them.
    return _restMutations->createRoom(std::move(placement));
}

QCoro::Task<bool> VoiceRoomsController::updateRoom(VoiceRoomUpdate update)
{
    return _restMutations->updateRoom(std::move(update));
}

QCoro::Task<bool> VoiceRoomsController::moveParticipant(QString memberId, QString roomId, QString targetVoiceRoomId)
{
    return _restMutations->moveParticipant(std::move(memberId), std::move(roomId), std::move(targetVoiceRoomId));
}

QCoro::Task<bool> VoiceRoomsController::setGlobalMute(QString memberId, bool muted, QString roomId)
{
    return _restMutations->setGlobalMute(std::move(memberId), muted, std::move(roomId));
}

// Returns to an empty loading state but, unlike dispose, leaves the controller usable for the next
// session.
void VoiceRoomsController::resetForSession()
{
    if (_disposed)
        return;
    // Raised first, so list reads that are still running find themselves outdated when they
    // return.
    ++_generation;
    _refreshInFlight.reset();
    _nextCursor.reset();
    _loadingMoreGeneration.reset();
    _loadMoreFailure.reset();
    _listComplete = true;
    _restMutations->resetForSession();
    _runtimeSession->resetForSession();
    // Published last, when cursor, marks and coordinators are already reset, so listeners do not
    // meet leftovers of the old session.
    setState(VoiceRoomsState::loadingState());
}

void VoiceRoomsController::leaveEnteredRoomInBackground()
{
    if (!_disposed)
        _runtimeSession->leaveEnteredRoomInBackground();
}

void VoiceRoomsController::dispose()
{
    if (_disposed)
        return;
    // Set before the coordinators are disposed, so a state they write on the way out is dropped by
    // setState. It also makes a second call, such as the destructor's, return at once.
    _disposed = true;
    ++_generation;
    _restMutations->dispose();
    _participantAudio->dispose();
    _runtimeSession->dispose();
}
