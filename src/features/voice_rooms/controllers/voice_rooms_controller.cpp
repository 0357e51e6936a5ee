#include "features/voice_rooms/controllers/voice_rooms_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/voice_runtime.h"
#include "features/island_scene/domain/scene_mutation/scene_mutation_action_id.h"
#include "features/island_scene/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene/domain/scene_mutation/scene_mutation_failures.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

#include <QPointer>
#include <QUuid>

namespace {

std::shared_ptr<const ApiFailure> shared(const ApiFailure &failure)
{
    return std::make_shared<const ApiFailure>(failure);
}

std::shared_ptr<const ApiFailure> entryFailedOtherwise()
{
    return shared(ApiFailure(ApiFailureKind::unknown, QStringLiteral("VOICE_RUNTIME_CONNECT_FAILED"),
                             QStringLiteral("语音连接失败，请重试。")));
}

// Tells the service to drop an entry nobody keeps (superseded, or answered for another attempt).
// Detached: its failure is only logged.
QCoro::Task<void> leaveAttempt(std::shared_ptr<VoiceRoomsRepository> repository, QString roomId, QString attemptId)
{
    auto outcome = co_await async::attempt(repository->leaveWithOutcome(std::move(roomId), std::move(attemptId)));
    if (outcome.failed())
        safeDebugLog("voice-room-enter-rollback", outcome.error());
}

// A write that starts from a published scene (its preview) must meet that very scene: the same
// version, and the same plan revision when the scene has one.
void requireThePreviewedScene(const std::optional<ScenePublicationSource> &source, const SceneMutationContext &context)
{
    if (!source && !context.expectedPlanRevision())
        return;
    const bool matches = source && source->sourceSceneVersion == context.sceneVersion()
                         && context.expectedPlanRevision() == source->sourcePlanRevision;
    if (!matches) {
        throw ApiFailure(ApiFailureKind::validation, QStringLiteral("SCENE_VERSION_CONFLICT"),
                         QStringLiteral("场景已变化，请重新预览后再保存。"), {.status = 409});
    }
}

QCoro::Task<VoiceRoom> plainCreate(std::shared_ptr<VoiceRoomsRepository> repository, VoiceRoomPlacement placement)
{
    // A placement confirmed against a published scene needs the versioned pipeline.
    if (placement.publicationSource)
        throw SceneMutationFailures::clientUpgradeRequired();
    VoiceRoom room = co_await repository->createVoiceRoom(std::move(placement));
    co_return room;
}

QCoro::Task<VoiceRoom> visualCreate(std::shared_ptr<VoiceRoomsRepository> repository, VoiceRoomPlacement placement,
                                    SceneMutationContextPtr context)
{
    requireThePreviewedScene(placement.publicationSource, *context);
    VoiceRoom room = co_await repository->createVoiceRoomVisual(std::move(placement), std::move(context));
    co_return room;
}

QCoro::Task<VoiceRoom> plainUpdate(std::shared_ptr<VoiceRoomsRepository> repository, VoiceRoomUpdate update)
{
    if (update.publicationSource)
        throw SceneMutationFailures::clientUpgradeRequired();
    VoiceRoom room = co_await repository->updateVoiceRoom(std::move(update));
    co_return room;
}

QCoro::Task<VoiceRoom> visualUpdate(std::shared_ptr<VoiceRoomsRepository> repository, VoiceRoomUpdate update,
                                    SceneMutationContextPtr context)
{
    requireThePreviewedScene(update.publicationSource, *context);
    VoiceRoom room = co_await repository->updateVoiceRoomVisual(std::move(update), std::move(context));
    co_return room;
}

Json positionIdentity(const VoiceRoomPosition &position)
{
    Json json = Json::object();
    json["x"] = position.x;
    json["y"] = position.y;
    return json;
}

void addSource(Json &identity, const std::optional<ScenePublicationSource> &source)
{
    if (source) {
        identity["sourceSceneVersion"] = source->sourceSceneVersion;
        identity["sourcePlanRevision"] = source->sourcePlanRevision;
    }
}

Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json(nullptr);
}

QCoro::Task<void> runRefreshHook(VoiceRoomsController::RefreshHook hook)
{
    auto task = async::invokeTask(hook);
    auto outcome = co_await async::attempt(std::move(task));
    if (outcome.failed())
        safeDebugLog("voice-room-refresh-hook", outcome.error());
}

} // namespace

VoiceRoomsController::VoiceRoomsController(QString islandId, std::shared_ptr<VoiceRoomsRepository> repository,
                                           std::shared_ptr<SceneMutationCoordinator> coordinator,
                                           RefreshHook refreshHook, AttemptIds attemptIds,
                                           std::shared_ptr<VoiceRuntime> runtime)
    : _islandId(std::move(islandId)),
      _repository(std::move(repository)),
      _coordinator(std::move(coordinator)),
      _refreshHook(std::move(refreshHook)),
      _attemptIds(std::move(attemptIds)),
      _runtime(std::move(runtime))
{
    if (_runtime) {
        _state.runtimeStatus = _runtime->status();
        QPointer<VoiceRoomsController> guard(this);
        _runtimeStatus = _runtime->onStatus([guard](const VoiceRuntimeStatus &status) {
            if (guard && !guard->_disposed) {
                VoiceRoomsState next = guard->_state;
                next.runtimeStatus = status;
                guard->setState(std::move(next));
            }
        });
    }
    if (!_attemptIds) {
        // Qt draws these from the system's cryptographically secure generator.
        _attemptIds = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    }
}

VoiceRoomsController::~VoiceRoomsController()
{
    if (!_disposed)
        dispose();
}

std::optional<QString> VoiceRoomsController::entryFailureRoomId() const
{
    return _disposed ? std::nullopt : _entryFailureRoomId;
}

void VoiceRoomsController::setState(VoiceRoomsState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

async::SharedFuture<void> VoiceRoomsController::refresh(bool force)
{
    if (_disposed)
        return async::SharedFuture<void>::ready();
    if (_refreshInFlight && !force)
        return *_refreshInFlight;
    const quint64 generation = ++_refreshGeneration;
    auto future = async::SharedFuture<void>::fromTask(runRefresh(generation));
    if (future.isReady())
        return future;
    _refreshInFlight = future;
    QPointer<VoiceRoomsController> guard(this);
    future.onSettled([guard, future] {
        if (guard && guard->_refreshInFlight && guard->_refreshInFlight->sameAs(future))
            guard->_refreshInFlight.reset();
    });
    return future;
}

QCoro::Task<void> VoiceRoomsController::runRefresh(quint64 generation)
{
    const auto repository = _repository;
    const QString islandId = _islandId;
    QPointer<VoiceRoomsController> guard(this);
    auto outcome = co_await async::attempt<ApiFailure>(repository->fetchVoiceRoomsPage(islandId, std::nullopt));
    if (!guard || _disposed || generation != _refreshGeneration)
        co_return;
    if (const ApiFailure *failure = outcome.failure()) {
        setState(_state.withLoadFailure(shared(*failure)));
        co_return;
    }
    if (outcome.failedOtherwise()) {
        safeDebugLog("voice-rooms-refresh", outcome.error());
        setState(_state.withLoadFailure(entryFailedOtherwise()));
        co_return;
    }
    VoiceRoomList list = std::move(outcome).value();
    const bool more = list.nextCursor.has_value();
    setState(_state.withRooms(std::move(list.rooms), more));
}

QCoro::Task<void> VoiceRoomsController::replaceFromSnapshot(QList<VoiceRoom> rooms, bool hasMore)
{
    if (_disposed)
        co_return;
    ++_refreshGeneration; // a read in flight no longer applies
    _refreshInFlight.reset();
    setState(_state.withRooms(std::move(rooms), hasMore));
}

QCoro::Task<bool> VoiceRoomsController::enterRoom(QString roomId, std::optional<QString> password)
{
    if (_disposed || _leaving)
        co_return false;
    if (_state.runtimeRoomId == roomId && !_entry)
        co_return true; // already in
    if (_entry) {
        if (_entry->roomId != roomId)
            co_return false;
        const async::SharedFuture<bool> joined = _entry->future;
        const bool entered = co_await joined;
        co_return entered;
    }
    if (!_state.isLoaded())
        co_return false;
    _entryFailureRoomId.reset();
    const quint64 generation = ++_entryGeneration;
    auto future = async::SharedFuture<bool>::fromTask(runEntry(generation, roomId, std::move(password)));
    if (!future.isReady()) {
        _entry = Pending{roomId, future};
        QPointer<VoiceRoomsController> guard(this);
        future.onSettled([guard, future] {
            if (guard && guard->_entry && guard->_entry->future.sameAs(future))
                guard->_entry.reset();
        });
    }
    const bool entered = co_await future;
    co_return entered;
}

QCoro::Task<bool> VoiceRoomsController::runEntry(quint64 generation, QString roomId, std::optional<QString> password)
{
    const QString attemptId = _attemptIds();
    const auto repository = _repository;
    setState(_state.withAction(VoiceRoomAction::join, roomId));
    QPointer<VoiceRoomsController> guard(this);
    auto outcome = co_await async::attempt<ApiFailure>(
        repository->enterRoom(QString::fromLatin1(device), attemptId, std::move(password), roomId));
    if (!guard || _disposed || generation != _entryGeneration) {
        if (outcome.succeeded()) {
            auto cleanup = leaveAttempt(repository, roomId, attemptId);
            (void)cleanup;
        }
        co_return false;
    }
    // Failures go onto the state as it is now: other work may have changed it meanwhile.
    if (const ApiFailure *failure = outcome.failure()) {
        _entryFailureRoomId = roomId;
        setState(_state.withActionFailure(shared(*failure)));
        co_return false;
    }
    if (outcome.failedOtherwise()) {
        safeDebugLog("voice-room-entry", outcome.error());
        setState(_state.withActionFailure(entryFailedOtherwise()));
        co_return false;
    }
    VoiceRoomEntryResult result = std::move(outcome).value();
    if (result.entryAttemptId != attemptId) {
        auto cleanup = leaveAttempt(repository, roomId, attemptId);
        (void)cleanup;
        _entryFailureRoomId = roomId;
        setState(_state.withActionFailure(shared(ApiFailure(ApiFailureKind::invalidResponse,
                                                            QStringLiteral("VOICE_ROOM_ENTRY_ATTEMPT_MISMATCH"),
                                                            QStringLiteral("语音进入状态不一致，请重试。")))));
        co_return false;
    }
    setState(_state.withRoom(result.room).withEntry(roomId, attemptId, result.grant.token));
    // The service took the user out of any other room of the island; the list read shows it.
    syncAfterAction();
    const bool joined = co_await connectRuntime(generation, roomId, attemptId, std::move(result));
    co_return joined;
}

QCoro::Task<bool> VoiceRoomsController::connectRuntime(quint64 generation, QString roomId, QString attemptId,
                                                       VoiceRoomEntryResult result)
{
    const VoiceRoomToken &token = result.grant.token;
    if (!_runtime || token.mode != VoiceRoomTokenMode::livekit || !token.url || !result.grant.accessToken)
        co_return true; // nothing to join: the entry stands as the service accepted it
    VoiceRuntimeConnectRequest request;
    request.url = *token.url;
    request.token = *result.grant.accessToken;
    request.directSignalingUrl = result.grant.directSignalingUrl;
    request.roomName = token.roomName.value_or(roomId);
    request.participantIdentity = token.participantIdentity.value_or(QString());
    request.enableMicOnConnect = result.microphonePolicy.allowed;
    const auto runtime = _runtime;
    const auto repository = _repository;
    QPointer<VoiceRoomsController> guard(this);
    const auto connected = co_await async::attempt<VoiceRuntimeException>(runtime->connect(std::move(request)));
    if (!guard || _disposed || generation != _entryGeneration)
        co_return false; // a leave or a newer entry took over, and ends the call itself
    if (connected.succeeded())
        co_return true;
    const QString message = connected.failure() ? connected.failure()->message() : QStringLiteral("语音连接失败，请重试。");
    if (connected.failedOtherwise())
        safeDebugLog("voice-room-runtime-connect", connected.error());
    auto cleanup = leaveAttempt(repository, roomId, attemptId);
    (void)cleanup;
    _entryFailureRoomId = roomId;
    setState(_state.withoutEntry().withActionFailure(
        shared(ApiFailure(ApiFailureKind::unknown, QStringLiteral("VOICE_RUNTIME_CONNECT_FAILED"), message))));
    co_return false;
}

QCoro::Task<void> VoiceRoomsController::leave(QString roomId)
{
    if (_disposed)
        co_return;
    if (_leaving) {
        const PendingLeave running = *_leaving;
        co_await running.future;
        if (running.roomId == roomId)
            co_return;
    }
    if (_disposed)
        co_return;
    // A manual leave supersedes an entry in flight (which then leaves its own attempt).
    ++_entryGeneration;
    _entry.reset();
    auto future = async::SharedFuture<void>::fromTask(runLeave(_sessionGeneration, roomId));
    if (!future.isReady()) {
        _leaving = PendingLeave{roomId, future};
        QPointer<VoiceRoomsController> guard(this);
        future.onSettled([guard, future] {
            if (guard && guard->_leaving && guard->_leaving->future.sameAs(future))
                guard->_leaving.reset();
        });
    }
    co_await future;
}

QCoro::Task<void> VoiceRoomsController::runLeave(quint64 session, QString roomId)
{
    const auto repository = _repository;
    const std::optional<QString> attemptId =
        _state.runtimeRoomId == roomId ? _state.entryAttemptId : std::optional<QString>();
    setState(_state.withAction(VoiceRoomAction::leave, roomId));
    QPointer<VoiceRoomsController> guard(this);
    auto outcome = co_await async::attempt<ApiFailure>(repository->leaveWithOutcome(roomId, attemptId));
    if (!guard || _disposed || session != _sessionGeneration)
        co_return;
    if (_runtime && _runtime->status().connectionState != VoiceRuntimeConnectionState::disconnected) {
        const auto runtime = _runtime;
        const auto ended = co_await async::attempt(runtime->disconnect());
        if (ended.failed())
            safeDebugLog("voice-room-runtime-disconnect", ended.error());
        if (!guard || _disposed || session != _sessionGeneration)
            co_return;
    }
    const bool accepted = outcome.succeeded();
    // Left whatever the service answered: nothing puts the user back into the room on its own.
    VoiceRoomsState next = _state.runtimeRoomId == roomId ? _state.withoutEntry() : _state.withAction(VoiceRoomAction::none, std::nullopt);
    if (const ApiFailure *failure = outcome.failure()) {
        next = next.withActionFailure(shared(*failure));
    } else if (outcome.failedOtherwise()) {
        safeDebugLog("voice-room-leave", outcome.error());
    } else {
        next = next.withRoom(std::move(outcome).value().room);
    }
    setState(std::move(next));
    if (accepted)
        syncAfterAction();
}

QCoro::Task<bool> VoiceRoomsController::createRoom(VoiceRoomPlacement placement)
{
    const auto repository = _repository;
    std::function<QCoro::Task<VoiceRoom>()> plain = [repository, placement] { return plainCreate(repository, placement); };
    std::function<QCoro::Task<VoiceRoom>()> write = plain;
    if (_coordinator) {
        Json identity = Json::object();
        identity["islandId"] = placement.islandId.toStdString();
        identity["assetKey"] = placement.assetKey.toStdString();
        identity["position"] = positionIdentity(placement.position);
        identity["rotation"] = placement.rotation;
        identity["capacity"] = placement.capacity;
        identity["name"] = textOrNull(placement.name);
        identity["password"] = textOrNull(placement.password);
        addSource(identity, placement.publicationSource);
        SceneMutationCoordinator::VersionedOperation<VoiceRoom> visual = [repository, placement](
                                                                              SceneMutationContextPtr context) {
            return visualCreate(repository, placement, std::move(context));
        };
        write = sceneWrite(sceneMutationActionId(QStringLiteral("voice-room.create"), identity), std::move(plain),
                           std::move(visual));
    }
    const bool created = co_await runChange(VoiceRoomAction::create, std::nullopt, std::move(write));
    co_return created;
}

QCoro::Task<bool> VoiceRoomsController::updateRoom(VoiceRoomUpdate update)
{
    const auto repository = _repository;
    const QString roomId = update.voiceRoomId;
    std::function<QCoro::Task<VoiceRoom>()> plain = [repository, update] { return plainUpdate(repository, update); };
    std::function<QCoro::Task<VoiceRoom>()> write = plain;
    // Only a purely visual change (position, rotation, skin) is a scene write.
    const bool visualChange = (update.position || update.rotation || update.assetKey) && !update.name && !update.capacity;
    if (_coordinator && visualChange) {
        Json identity = Json::object();
        identity["islandId"] = update.islandId.toStdString();
        identity["voiceRoomId"] = update.voiceRoomId.toStdString();
        if (update.position)
            identity["position"] = positionIdentity(*update.position);
        if (update.rotation)
            identity["rotation"] = *update.rotation;
        if (update.assetKey)
            identity["assetKey"] = update.assetKey->toStdString();
        addSource(identity, update.publicationSource);
        SceneMutationCoordinator::VersionedOperation<VoiceRoom> visual = [repository, update](
                                                                              SceneMutationContextPtr context) {
            return visualUpdate(repository, update, std::move(context));
        };
        write = sceneWrite(sceneMutationActionId(QStringLiteral("voice-room.visual.update"), identity),
                           std::move(plain), std::move(visual));
    }
    const bool updated = co_await runChange(VoiceRoomAction::update, roomId, std::move(write));
    co_return updated;
}

std::function<QCoro::Task<VoiceRoom>()> VoiceRoomsController::sceneWrite(
    QString actionId, std::function<QCoro::Task<VoiceRoom>()> legacy,
    SceneMutationCoordinator::VersionedOperation<VoiceRoom> visual)
{
    QPointer<VoiceRoomsController> guard(this);
    // After a version conflict the pipeline re-read the scene; the rooms are read again too.
    std::function<QCoro::Task<bool>()> reconcile = [guard]() -> QCoro::Task<bool> {
        if (!guard)
            co_return false;
        const auto refreshed = guard->refresh(true);
        co_await refreshed.whenSettled();
        co_return !refreshed.hasFailed();
    };
    return [guard, actionId, legacy, visual, reconcile, coordinator = _coordinator]() -> QCoro::Task<VoiceRoom> {
        // Called at once by runChange, which checked the controller.
        if (!guard)
            throw StateError("The voice rooms are gone.");
        return guard->_retryState.execute<VoiceRoom>(actionId, coordinator, legacy, reconcile, visual);
    };
}

QCoro::Task<bool> VoiceRoomsController::runChange(VoiceRoomAction action, std::optional<QString> roomId,
                                                  std::function<QCoro::Task<VoiceRoom>()> write)
{
    if (_disposed || _changing || !_state.isLoaded())
        co_return false;
    _changing = true;
    const quint64 session = _sessionGeneration;
    setState(_state.withAction(action, std::move(roomId)));
    QPointer<VoiceRoomsController> guard(this);
    auto task = async::invokeTask(write);
    auto outcome = co_await async::attempt<ApiFailure>(std::move(task));
    if (!guard)
        co_return false;
    if (_disposed || session != _sessionGeneration)
        co_return false; // the reset already ended this change
    _changing = false;
    if (const ApiFailure *failure = outcome.failure()) {
        setState(_state.withActionFailure(shared(*failure)));
        co_return false;
    }
    if (outcome.failedOtherwise()) {
        setState(_state.withAction(VoiceRoomAction::none, std::nullopt));
        std::rethrow_exception(outcome.error());
    }
    setState(_state.withRoom(std::move(outcome).value()));
    syncAfterAction();
    co_return true;
}

void VoiceRoomsController::syncAfterAction()
{
    // Forced: a read that started before the action would list the rooms as they were.
    (void)refresh(true);
    if (_refreshHook) {
        auto hook = runRefreshHook(_refreshHook);
        (void)hook;
    }
}

void VoiceRoomsController::resetForSession()
{
    if (_disposed)
        return;
    _retryState.resetForSession();
    ++_refreshGeneration;
    ++_entryGeneration;
    ++_sessionGeneration;
    _refreshInFlight.reset();
    _entry.reset();
    _leaving.reset();
    _changing = false;
    setState(VoiceRoomsState{});
}

void VoiceRoomsController::dispose()
{
    if (_disposed)
        return;
    ++_refreshGeneration;
    ++_entryGeneration;
    ++_sessionGeneration;
    _refreshInFlight.reset();
    _entry.reset();
    _leaving.reset();
    _entryFailureRoomId.reset();
    _retryState.cancel(_coordinator.get());
    _runtimeStatus.cancel();
    _disposed = true;
}
