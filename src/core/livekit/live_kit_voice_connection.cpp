// Connecting, disconnecting, the owned-room close and track silencing.

#include "core/livekit/live_kit_voice_runtime.h"

#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/live_kit_participant_audio_adapter.h"
#include "core/livekit/live_kit_voice_runtime_parts.h"
#include "core/livekit/voice_connection_log.h"
#include "core/livekit/voice_runtime_failures.h"
#include "core/livekit/voice_runtime_operations.h"

using namespace livekit_voice;

namespace {

QString cancelledText()
{
    return QString::fromUtf16(voice_runtime_texts::connectCancelled);
}

} // namespace

// Raising _connectGeneration makes earlier connects, queued or under way, fail at their next
// check; the queue then runs this one after them. Both counters rise even when the call is refused
// below, so a refused connect still cancels an earlier one.
QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::connect(VoiceRuntimeConnectRequest request)
{
    ++_operationEpoch;
    const quint64 generation = ++_connectGeneration;
    // Stays set until the old room confirms its release, and also after a failed close, so no
    // second room is joined beside it.
    if (_roomCloseInFlight)
        throw VoiceRuntimeException(QString::fromUtf16(voice_runtime_texts::previousStillLeaving));
    const auto self = shared_from_this();
    auto queued = _connectionQueue->run<VoiceRuntimeStatus>(
        [self, request, generation] { return self->runConnect(request, generation); });
    co_return co_await queued;
}

// A connect holding 5 is cancelled once another connect or a disconnect has made the counter 6.
bool LiveKitVoiceRuntime::connectCancelled(quint64 generation) const
{
    return _disposed || generation != _connectGeneration;
}

void LiveKitVoiceRuntime::requireNotCancelled(quint64 generation) const
{
    if (connectCancelled(generation))
        throw VoiceRuntimeException(cancelledText());
}

VoiceRuntimeStatus LiveKitVoiceRuntime::requestStatus(const VoiceRuntimeConnectRequest &request, VoiceRuntimeConnectionState state,
                                                      MicPermissionState permission, std::optional<QString> message) const
{
    VoiceRuntimeStatus status;
    status.connectionState = state;
    status.micPermission = permission;
    status.roomName = request.roomName;
    status.participantIdentity = request.participantIdentity;
    status.message = std::move(message);
    return status;
}

void LiveKitVoiceRuntime::beginConnectionTiming()
{
    _connectionStartedAt = _scheduler->monotonicNow();
    _connectionLog->begin(_scheduler->wallNow());
    recordConnectionStage("runtimeConnectStarted");
}

void LiveKitVoiceRuntime::recordConnectionStage(const char *stage)
{
    // Measured from the last connect, also for events long after it: a reconnect one minute in is
    // recorded with about 60000. Before the first connect it is 0.
    const qint64 elapsed = _connectionStartedAt ? (_scheduler->monotonicNow() - *_connectionStartedAt).count() : 0;
    _connectionLog->record(stage, elapsed);
}

// This and finishAudioFocusConnect() bracket the join: with 3 returned here and the counter at 4
// by the end, the connect counts as interrupted, even if the interruption is already over.
quint64 LiveKitVoiceRuntime::beginAudioFocusConnect()
{
    _connectInterrupted = false;
    return _interruptionGeneration;
}

void LiveKitVoiceRuntime::finishAudioFocusConnect(quint64 generation)
{
    _connectInterrupted = _connectInterrupted || _interruptionGeneration != generation;
}

QCoro::Task<void> LiveKitVoiceRuntime::endPreviousRoom(quint64 generation)
{
    (void)co_await disconnectInner();
    requireNotCancelled(generation);
    replaceRetiredRoom();
}

// Ends the old room, starts the route probe, joins, then tidies up. joinRoom() throws on failure
// and this method decides what that means: a cancelled attempt leaves the status alone, because it
// has been overtaken, while a real failure is shown as an error and thrown again with the
// displayed text.
QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::runConnect(VoiceRuntimeConnectRequest request, quint64 generation)
{
    const auto self = shared_from_this();
    requireNotCancelled(generation);
    beginConnectionTiming();
    if (request.url.isEmpty() || request.token.isEmpty())
        throw VoiceRuntimeException(QStringLiteral("LiveKit connection requires url/token."));
    const quint64 interruption = beginAudioFocusConnect();

    const auto ended = co_await async::attempt(endPreviousRoom(generation));
    if (ended.failed()) {
        if (connectCancelled(generation))
            ended.rethrowIfFailed();
        const QString message = QStringLiteral("语音旧连接断开超时，请重新进入语音房。");
        setStatus(requestStatus(request, VoiceRuntimeConnectionState::error, MicPermissionState::unavailable, message));
        throw VoiceRuntimeException(message);
    }

    // Leaving the old room can have raised this flag, and roomCurrent() would drop the new room's
    // events while it is set.
    _disconnectRequested = false;
    setStatus(requestStatus(request, VoiceRuntimeConnectionState::connecting, MicPermissionState::unknown));
    // Kept for the whole attempt: closing a room installs fresh queues, so a later connect can put
    // another room in _room while this one still unwinds.
    const std::shared_ptr<ConferenceRoom> room = _room;
    // Shared with joinRoom(), so the microphone it prepared can still be released here after it
    // throws.
    const auto attempt = std::make_shared<ConnectAttempt>();
    std::optional<async::SharedFuture<QString>> route;
    if (request.directSignalingUrl) {
        // The probe runs while the microphone is prepared.
        route = async::SharedFuture<QString>::fromTask(
            selectVoiceRuntimeSignalingUrl(*_scheduler, _probeDirectSignaling, request.directSignalingUrl, request.url));
    }

    auto joined = co_await async::attempt(joinRoom(request, generation, room, attempt, route, interruption));
    if (joined.failed()) {
        recordConnectionStage("connectionFailed");
        stopConnectingMicrophone(room);
    }
    // Runs after success and failure alike. _connectingMicrophone is cleared only while it is
    // still this attempt's, since a newer attempt may have put its own there.
    if (const auto microphone = attempt->microphone) {
        co_await microphone->listener->dispose();
        if (_connectingMicrophone == microphone)
            _connectingMicrophone.reset();
    }
    if (joined.succeeded())
        co_return std::move(joined).value();
    if (connectCancelled(generation)) {
        silenceRoomTracks(room);
        // The room may fail on its own once it is closed under the join: the caller learns of
        // the cancellation either way.
        try {
            joined.rethrowIfFailed();
        } catch (const VoiceRuntimeException &) {
            throw;
        } catch (...) {
            throw VoiceRuntimeException(cancelledText());
        }
    }
    const QString message = safeLiveKitConnectionFailureMessage(joined.error());
    setStatus(requestStatus(request, VoiceRuntimeConnectionState::error, MicPermissionState::unavailable, message));
    throw VoiceRuntimeException(message);
}

// Prepares the microphone, awaits the route, joins, confirms the publication and shows the result,
// checking for cancellation between these steps. A microphone failure does not by itself stop the
// join: it is kept in failure and the call goes on listening, with that reason in the status.
QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::joinRoom(VoiceRuntimeConnectRequest request, quint64 generation,
                                                              std::shared_ptr<ConferenceRoom> room,
                                                              std::shared_ptr<ConnectAttempt> attempt,
                                                              std::optional<async::SharedFuture<QString>> route,
                                                              quint64 interruption)
{
    // The desktop has no audio focus to ask for.
    recordConnectionStage("audioFocusReady");
    requireNotCancelled(generation);

    std::optional<VoiceRuntimeStatus> failure;
    if (request.enableMicOnConnect) {
        PreparedMicrophone prepared = co_await prepareConnectMicrophone(room, generation);
        failure = std::move(prepared.failure);
        attempt->microphone = std::move(prepared.microphone);
        recordConnectionStage("microphonePrepared");
    }
    QString joinUrl = request.url;
    if (route)
        joinUrl = co_await *route;
    requireNotCancelled(generation);
    recordConnectionStage("signalingRouteReady");

    std::optional<ConferenceFastConnect> fastConnect;
    if (attempt->microphone)
        fastConnect = ConferenceFastConnect{attempt->microphone->track};
    co_await room->connect(joinUrl, request.token, fastConnect);
    requireNotCancelled(generation);
    recordConnectionStage("roomConnectReturned");
    finishAudioFocusConnect(interruption);

    bool published = false;
    if (attempt->microphone)
        published = co_await confirmConnectMicrophone(attempt->microphone);
    requireNotCancelled(generation);
    if (attempt->microphone && !published) {
        failure = voiceRuntimeStatusForMicrophoneTimeout(_status);
        if (!attempt->microphone->stateKnown)
            failure->message = QStringLiteral("麦克风关闭未确认，请重试关闭或退出语音房。");
    }

    VoiceRuntimeStatus connected;
    connected.connectionState = VoiceRuntimeConnectionState::connected;
    connected.roomName = request.roomName;
    connected.participantIdentity = request.participantIdentity;
    connected.micEnabled = published;
    // With a microphone, the attempt knows the state; without one, the failure does; with neither,
    // it was not asked for and is known to be off. In that last case the status says off, known,
    // and permission prompt.
    connected.microphoneStateKnown = attempt->microphone ? attempt->microphone->stateKnown
                                                         : (failure ? failure->microphoneStateKnown : true);
    connected.micPermission = published ? MicPermissionState::granted : (failure ? failure->micPermission : MicPermissionState::prompt);
    // Saved by beginOwnedRoomClose() from the old status, since the connecting status is built
    // without it.
    connected.selectedAudioInputDeviceId = _preferredAudioInputDeviceId;
    const auto local = room->localParticipant();
    connected.networkQuality = local ? networkQualityOf(local->connectionQuality()) : VoiceRuntimeNetworkQuality::unknown;
    if (failure && failure->message)
        connected.message = failure->message;
    else if (_connectInterrupted)
        connected.message = QStringLiteral("连接时音频已中断，请重新加入后开启麦克风。");
    setStatus(std::move(connected));

    // Not awaited, so a slow device listing does not hold up the join. The runtime is a parameter,
    // not a capture: the coroutine can outlive the temporary lambda, and captures would die with
    // it.
    async::spawn([](std::shared_ptr<LiveKitVoiceRuntime> runtime) -> QCoro::Task<void> {
        (void)co_await runtime->refreshDevices();
    }(shared_from_this()));
    (void)_participantAudio->reapplyAll();
    co_return VoiceRuntimeStatus(_status);
}

// Falls back to url whenever the direct address is absent, malformed or not proven healthy; a
// failing probe costs time, not the join. Arguments are taken by value because the coroutine can
// outlive the expression that starts it.
QCoro::Task<QString> LiveKitVoiceRuntime::selectVoiceRuntimeSignalingUrl(async::Scheduler &scheduler, SignalingProbe probe,
                                                                         std::optional<QString> directSignalingUrl, QString url)
{
    if (!directSignalingUrl)
        co_return url;
    const QUrl direct(*directSignalingUrl, QUrl::StrictMode);
    const QString path = direct.path();
    // Accepts a bare wss origin: host and optional port, with no path or a single slash. Plain ws,
    // a path such as "/x", a query or user info all lead back to url.
    if (!direct.isValid() || direct.scheme() != u"wss" || direct.host().isEmpty() || !direct.userInfo().isEmpty()
        || direct.hasQuery() || direct.hasFragment() || !(path.isEmpty() || path == u"/"))
        co_return url;
    QUrl health = direct;
    health.setScheme(QStringLiteral("https"));
    health.setPath(QStringLiteral("/health"));
    if (direct.port() > 0)
        health.setPort(direct.port());
    auto probed = async::SharedFuture<bool>::fromTask(async::invokeTask(probe, health, kProbeWait));
    // The probe is told the limit and is also held to it from outside, so one that ignores it does
    // not stall the join.
    const auto answer = co_await async::attempt(async::withTimeout<bool>(scheduler, std::move(probed), kProbeWait));
    const bool healthy = answer.succeeded() && answer.value();
    co_return healthy ? *directSignalingUrl : url;
}

// QCoro tasks start running at the call, so cancelling, silencing and starting the close happen
// before the caller gets the task back. Calls made while a disconnect is pending share its
// outcome.
QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::disconnect()
{
    ++_operationEpoch;
    ++_connectGeneration;
    ++_microphoneGeneration;
    _disconnectRequested = true;
    // Ahead of the close, which may take a while, so sound stops at once.
    silenceRoomTracks();
    (void)beginOwnedRoomClose();
    if (!_disconnectInFlight) {
        auto running = async::SharedFuture<VoiceRuntimeStatus>::fromTask(disconnectInner());
        if (!running.isReady()) {
            _disconnectInFlight = running;
            running.onSettled([weak = weak_from_this(), running] {
                const auto self = weak.lock();
                if (self && self->_disconnectInFlight && self->_disconnectInFlight->sameAs(running))
                    self->_disconnectInFlight.reset();
            });
        }
        co_return co_await running;
    }
    const auto shared = *_disconnectInFlight;
    co_return co_await shared;
}

QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::disconnectInner()
{
    const auto self = shared_from_this();
    if (!_roomCloseInFlight && (_roomRetired || _room->state() == ConferenceRoomState::disconnected)) {
        setStatus(VoiceRuntimeStatus::idle());
        co_return VoiceRuntimeStatus(_status);
    }
    _disconnectRequested = true;
    if (!_roomCloseInFlight)
        silenceRoomTracks();
    setStatus(_status.copyWith({.connectionState = VoiceRuntimeConnectionState::disconnecting,
                                .micEnabled = false,
                                .message = QStringLiteral("正在结束语音连接。")}));
    const async::SharedFuture<void> close = _roomCloseInFlight ? *_roomCloseInFlight : beginOwnedRoomClose();
    // The limit ends the waiting, not the close. The future stays in _roomCloseInFlight, so
    // connect() is refused until the old room is released.
    const auto closed = co_await async::attempt(async::withTimeout<void>(*_scheduler, close, kCloseWait));
    if (closed.failed()) {
        setStatus(_status.copyWith({.connectionState = VoiceRuntimeConnectionState::error,
                                    .micEnabled = false,
                                    .automaticRecoveryAllowed = false,
                                    .message = QStringLiteral("语音退出未确认，正在等待旧连接清理；请稍后重试。")}));
        closed.rethrowIfFailed();
    }
    co_return VoiceRuntimeStatus(_status);
}

// Starts the close of the current room once; calls made while it is in flight get the same future.
// Room, listener and device selection are copied first, so the close works on what it began with
// even if the members change.
async::SharedFuture<void> LiveKitVoiceRuntime::beginOwnedRoomClose()
{
    if (_roomCloseInFlight)
        return *_roomCloseInFlight;
    const auto room = _room;
    const auto listener = _listener;
    const auto selection = _deviceSelectionInFlight;
    _preferredAudioInputDeviceId = _status.selectedAudioInputDeviceId;
    _roomRetired = true;
    // Held before the body starts: a close that ends at once must find itself in flight.
    async::SharedPromise<void> promise;
    const async::SharedFuture<void> close = promise.future();
    _roomCloseInFlight = close;
    close.onSettled([weak = weak_from_this(), close] {
        const auto self = weak.lock();
        if (!self)
            return;
        if (close.hasFailed()) {
            safeDebugLog("owned voice room close", close.failure());
            return; // stays in flight: the old room never confirmed its release
        }
        if (!self->_roomCloseInFlight || !self->_roomCloseInFlight->sameAs(close))
            return;
        self->_roomCloseInFlight.reset();
        // Fresh queues, so an operation still stuck on the old room does not block the next
        // connect.
        self->_connectionQueue = std::make_shared<VoiceRuntimeLifecycleQueue>();
        self->_microphoneQueue = std::make_shared<VoiceRuntimeLifecycleQueue>();
        if (self->_disconnectRequested)
            self->setStatus(VoiceRuntimeStatus::idle());
    });
    async::spawn([](QCoro::Task<void> body, async::SharedPromise<void> settle) -> QCoro::Task<void> {
        const auto outcome = co_await async::attempt(std::move(body));
        if (outcome.failed())
            settle.reject(outcome.error());
        else
            settle.resolve();
    }(closeRoom(room, listener, selection), promise));
    return close;
}

// The order matters: the listener goes first so the teardown raises no events into the runtime,
// then a device selection still at work finishes, its failure ignored, and only then is the room
// disposed.
QCoro::Task<void> LiveKitVoiceRuntime::closeRoom(std::shared_ptr<ConferenceRoom> room, std::shared_ptr<ConferenceRoomListener> listener,
                                                 std::optional<async::SharedFuture<void>> selection)
{
    if (listener)
        co_await listener->dispose();
    if (selection)
        (void)co_await async::attempt(*selection);
    co_await room->dispose();
    // dispose() returning is not taken as proof: participants left over or a state other than
    // disconnected reject the close, and with it the next connect.
    if (room->state() != ConferenceRoomState::disconnected || room->localParticipant() || !room->remoteParticipants().isEmpty())
        throw VoiceRuntimeException(QStringLiteral("旧语音本地资源释放尚未确认。"));
}

void LiveKitVoiceRuntime::replaceRetiredRoom()
{
    if (!_roomRetired)
        return;
    if (_roomCloseInFlight)
        throw VoiceRuntimeException(QStringLiteral("旧语音连接清理未确认，请重新打开页面后再加入。"));
    auto room = _roomFactory();
    if (!room || room == _room)
        throw VoiceRuntimeException(QStringLiteral("语音需要新的本地会话。"));
    _room = std::move(room);
    _roomRetired = false;
    ++_operationEpoch;
    // Attached before the events are bound, as their handlers call the adapter.
    _participantAudio->attach(_room);
    bindRoomEvents(_room);
}

// Without an argument it works on _room. A standard exception while walking the tracks is logged
// and ends the walk, yet the levels still go to zero.
void LiveKitVoiceRuntime::silenceRoomTracks(std::shared_ptr<ConferenceRoom> ownedRoom)
{
    const auto room = ownedRoom ? ownedRoom : _room;
    stopConnectingMicrophone(room);
    try {
        for (const auto &publication : localAudioPublications(*room)) {
            if (const auto track = publication->track())
                stopAudioTrack(track);
        }
        for (const auto &participant : room->remoteParticipants()) {
            for (const auto &publication : participant->audioPublications()) {
                if (const auto track = publication->track())
                    stopAudioTrack(track);
            }
        }
    } catch (const std::exception &error) {
        safeDebugLog("voice-stop-local-audio", error);
    }
    // An old room must not zero the meters of its successor.
    if (room == _room)
        emitAudioLevels(VoiceRuntimeAudioLevels());
}

bool LiveKitVoiceRuntime::silenceLocalMicrophone(const std::shared_ptr<ConferenceRoom> &room)
{
    bool result = stopConnectingMicrophone(room);
    try {
        for (const auto &publication : localAudioPublications(*room)) {
            // Goes on after a failed stop so the remaining tracks are stopped too; the result is
            // true only if every stop succeeded.
            if (const auto track = publication->track(); track && !stopAudioTrack(track))
                result = false;
        }
    } catch (const std::exception &) {
        return false;
    }
    return result;
}

// Disabling the media happens at once and decides the result; the actual stop runs in the
// background with its own limit. For an audio track, true therefore means disabled, not released.
bool LiveKitVoiceRuntime::stopAudioTrack(const std::shared_ptr<ConferenceTrack> &track)
{
    if (!track->isAudio())
        return true;
    try {
        track->setMediaEnabled(false);
    } catch (const std::exception &error) {
        safeDebugLog("voice-stop-owned-track", error);
        return false;
    }
    const auto scheduler = _scheduler;
    unawaitedVoiceRuntimeCleanup(
        [scheduler, track]() -> QCoro::Task<void> {
            auto stopping = async::SharedFuture<void>::fromTask(track->stop());
            co_await async::withTimeout<void>(*scheduler, std::move(stopping), kTrackStopWait);
        },
        QStringLiteral("owned voice track stop"));
    return !track->mediaEnabled();
}
