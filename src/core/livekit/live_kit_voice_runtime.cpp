/*
 * Builds the voice runtime around a conference room, holds the status it reports and takes it down
 * again. Creation has two stages, because the platform, room and interruption callbacks need weak
 * references to an object that already has a shared owner. Status changes made through setStatus()
 * advance an operation epoch when the connection or identity differs, and asynchronous work
 * compares that epoch to notice that its call is over. Listeners are told afterwards through the
 * scheduler. Disposal first blocks new work and notifications, then runs its clean-up steps in a
 * fixed order.
 */
#include "core/livekit/live_kit_voice_runtime.h"

#include "base/async/timeout.h"
#include "core/config/native_audio_interruptions.h"
#include "core/livekit/live_kit_participant_audio_adapter.h"
#include "core/livekit/live_kit_voice_runtime_parts.h"
#include "core/livekit/voice_connection_log.h"
#include "core/livekit/voice_runtime_operations.h"
#include "shared/json/json.h"

namespace livekit_voice {

// There is no default branch, so a compiler that checks enum switches can point out a quality
// added later. A value matching no case still ends up as unknown.
VoiceRuntimeNetworkQuality networkQualityOf(ConferenceQuality quality)
{
    switch (quality) {
    case ConferenceQuality::excellent:
        return VoiceRuntimeNetworkQuality::excellent;
    case ConferenceQuality::good:
        return VoiceRuntimeNetworkQuality::good;
    case ConferenceQuality::poor:
        return VoiceRuntimeNetworkQuality::poor;
    case ConferenceQuality::lost:
        return VoiceRuntimeNetworkQuality::lost;
    case ConferenceQuality::unknown:
        break;
    }
    return VoiceRuntimeNetworkQuality::unknown;
}

// Without a local participant the result is an empty list, so callers can loop over it without a
// null check.
QList<std::shared_ptr<ConferencePublication>> localAudioPublications(const ConferenceRoom &room)
{
    const auto local = room.localParticipant();
    return local ? local->audioPublications() : QList<std::shared_ptr<ConferencePublication>>();
}

} // namespace livekit_voice

// The listener is created from the member room, because the parameter has already been moved from.
// The room must therefore be non-null and be declared before the listener in the class.
LiveKitVoiceRuntime::ConnectingMicrophone::ConnectingMicrophone(std::shared_ptr<ConferenceRoom> ownRoom,
                                                               std::shared_ptr<ConferenceLocalAudioTrack> ownTrack,
                                                               quint64 connect, quint64 microphone)
    : room(std::move(ownRoom)), track(std::move(ownTrack)), connectGeneration(connect), microphoneGeneration(microphone),
      listener(room->createListener())
{
    // Resolves the promise once this exact track is published by the room's own participant. The
    // closure holds the room and track weakly, so waiting for the event does not keep either
    // alive.
    listener->listen([weakRoom = std::weak_ptr<ConferenceRoom>(room), weakTrack = std::weak_ptr<ConferenceTrack>(track),
                      promise = published](const ConferenceRoomEvent &event) mutable {
        const auto *published = std::get_if<conference_event::LocalTrackPublished>(&event);
        const auto eventRoom = weakRoom.lock();
        const auto expected = weakTrack.lock();
        if (!published || !eventRoom || !expected || !published->publication)
            return;
        const auto local = eventRoom->localParticipant();
        // Comparing the track as well as the participant keeps another local publication from
        // being mistaken for this one.
        if (local && published->participant == local && published->publication->track() == expected)
            promise.resolve();
    });
}

// The constructor cannot do the wiring itself: weak_from_this() gives an empty pointer until a
// shared_ptr owns the object, so every callback made there would find no runtime.
std::shared_ptr<LiveKitVoiceRuntime> LiveKitVoiceRuntime::create(Dependencies dependencies)
{
    std::shared_ptr<LiveKitVoiceRuntime> runtime(new LiveKitVoiceRuntime(std::move(dependencies)));
    runtime->construct();
    return runtime;
}

LiveKitVoiceRuntime::LiveKitVoiceRuntime(Dependencies dependencies)
    : _scheduler(std::move(dependencies.scheduler)), _platform(std::move(dependencies.platform)),
      _serviceUrl(std::move(dependencies.serviceUrl)), _roomFactory(std::move(dependencies.roomFactory)),
      _createAudioTrack(std::move(dependencies.createAudioTrack)),
      _probeDirectSignaling(std::move(dependencies.probeDirectSignaling)),
      _audioInterruptionSource(std::move(dependencies.audioInterruptions)),
      _stopCaptureWhenHidden(dependencies.stopCaptureWhenHidden), _connectionLog(std::make_unique<VoiceConnectionLog>()),
      _connectionQueue(std::make_shared<VoiceRuntimeLifecycleQueue>()),
      _microphoneQueue(std::make_shared<VoiceRuntimeLifecycleQueue>())
{
    // The fallbacks for missing dependencies capture the platform pointer rather than this, so
    // they do not depend on the runtime's lifetime.
    if (!_roomFactory)
        _roomFactory = [platform = _platform] { return platform->createRoom(); };
    if (!_createAudioTrack)
        _createAudioTrack = [platform = _platform](ConferenceAudioCaptureOptions options) {
            return platform->createLocalAudioTrack(std::move(options));
        };
    // Without a supplied probe the answer is always false, given without any waiting.
    if (!_probeDirectSignaling)
        _probeDirectSignaling = [](QUrl, async::Millis) -> QCoro::Task<bool> { co_return false; };
}

LiveKitVoiceRuntime::~LiveKitVoiceRuntime() = default;

// The room comes first because the audio adapter attaches to it. The callbacks registered here
// hold the runtime weakly and do nothing once it is gone.
void LiveKitVoiceRuntime::construct()
{
    _room = _roomFactory();
    const std::weak_ptr<LiveKitVoiceRuntime> weak = weak_from_this();
    // The adapter asks for the connection state each time through this callback, so it needs no
    // copy that could go out of date. A destroyed runtime counts as not connected.
    _participantAudio = std::make_unique<LiveKitParticipantAudioAdapter>(
        [weak] {
            const auto self = weak.lock();
            return self && self->_status.isConnected();
        },
        _platform->supportsPlaybackVolume());
    _participantAudio->attach(_room);
    _deviceChanges = _platform->hardware().onDevicesChanged([weak](const QList<ConferenceMediaDevice> &devices) {
        if (const auto self = weak.lock())
            self->observeDevices(devices);
    });
    if (_audioInterruptionSource) {
        // This object is the context of the interruption subscription, and dispose() ends the
        // subscription by destroying it.
        _audioInterruptionContext = std::make_unique<QObject>();
        _audioInterruptionSource->listen(_audioInterruptionContext.get(), [weak](const NativeAudioInterruptionNotice &notice) {
            const auto self = weak.lock();
            // Notices that carry a detail are ignored; only plain ones reach
            // observeAudioInterruption().
            if (self && !notice.detail)
                self->observeAudioInterruption(notice.interruption);
        });
    }
    bindRoomEvents(_room);
}

// An equivalent status is dropped entirely: it neither advances the epoch nor notifies anyone.
void LiveKitVoiceRuntime::setStatus(VoiceRuntimeStatus next)
{
    if (next.equivalentTo(_status))
        return;
    // Going from connecting to connected advances the epoch and makes work begun earlier stale. A
    // change to the microphone or message alone does not, so work in the same call carries on.
    if (next.connectionState != _status.connectionState || next.roomName != _status.roomName
        || next.participantIdentity != _status.participantIdentity)
        ++_operationEpoch;
    _status = std::move(next);
    // The stored status is still updated after disposal has begun, but listeners no longer hear of
    // it.
    if (_disposed || _streamsClosed)
        return;
    // Listeners hear of it after the change, never inside the call that made it.
    _scheduler->microtask([weak = weak_from_this(), published = _status] {
        if (const auto self = weak.lock(); self && !self->_disposed && !self->_streamsClosed)
            self->_statusListeners.notify(published);
    });
}

async::Subscription LiveKitVoiceRuntime::onStatus(Listener<VoiceRuntimeStatus> listener)
{
    return _statusListeners.add(std::move(listener));
}

async::Subscription LiveKitVoiceRuntime::onAudioLevels(Listener<VoiceRuntimeAudioLevels> listener)
{
    return _levelListeners.add(std::move(listener));
}

async::Subscription LiveKitVoiceRuntime::onRoomMove(Listener<VoiceRuntimeRoomMove> listener)
{
    return _roomMoveListeners.add(std::move(listener));
}

async::Subscription LiveKitVoiceRuntime::onParticipantAudio(Listener<VoiceParticipantAudioApplyResult> listener)
{
    return _participantAudio->onUpdate(std::move(listener));
}

bool LiveKitVoiceRuntime::supportsRemoteParticipantVolume() const
{
    return _participantAudio->supportsVolume();
}

QCoro::Task<VoiceParticipantAudioApplyResult> LiveKitVoiceRuntime::setRemoteParticipantVolume(QString identity, double volume)
{
    auto applied = _participantAudio->setVolume(identity, volume);
    co_return co_await std::move(applied);
}

QCoro::Task<VoiceParticipantAudioApplyResult> LiveKitVoiceRuntime::setRemoteParticipantMuted(QString identity, bool muted)
{
    auto applied = _participantAudio->setMuted(identity, muted);
    co_return co_await std::move(applied);
}

void LiveKitVoiceRuntime::clearRemoteParticipantAudioPreference(const QString &identity)
{
    _participantAudio->clear(identity);
}

// With no lifecycle notice yet, capture is allowed. Hidden and paused depend on the configuration:
// with _stopCaptureWhenHidden false, a paused app may keep its microphone on.
bool LiveKitVoiceRuntime::captureLifecycleAllowed() const
{
    if (!_lifecycle)
        return true;
    switch (*_lifecycle) {
    case VoiceAppLifecycleState::detached:
        return false;
    case VoiceAppLifecycleState::hidden:
    case VoiceAppLifecycleState::paused:
        return !_stopCaptureWhenHidden;
    case VoiceAppLifecycleState::resumed:
    case VoiceAppLifecycleState::inactive:
        break;
    }
    return true;
}

// Stricter than captureLifecycleAllowed(): an inactive app may go on capturing, but it does not
// count as foreground for device work or for carrying out a switch-on.
bool LiveKitVoiceRuntime::deviceForeground() const
{
    return !_lifecycle || *_lifecycle == VoiceAppLifecycleState::resumed;
}

ConferenceAudioCaptureOptions LiveKitVoiceRuntime::captureOptions() const
{
    ConferenceAudioCaptureOptions options;
    // Uses the same precedence as publishDevices(), the room's selection before the remembered
    // preference, so capture and the displayed choice agree. If neither exists, the id stays
    // empty.
    options.deviceId = _room ? _room->selectedAudioInputDeviceId() : std::nullopt;
    if (!options.deviceId)
        options.deviceId = _preferredAudioInputDeviceId;
    return options;
}

Json LiveKitVoiceRuntime::audioDiagnostic() const
{
    Json map = Json::object();
    const bool connected = _status.isConnected();
    map["voiceConnected"] = connected;
    map["voiceMicEnabled"] = _status.micEnabled;
    map["voiceMicStateKnown"] = _status.microphoneStateKnown;
    // Null stands for "not determined" and differs from false or zero. These four entries keep it
    // when there is no connection or when reading the room fails before they are set.
    map["voiceMicPublished"] = nullptr;
    map["remoteVoicePublished"] = nullptr;
    map["remoteVoiceSubscribed"] = nullptr;
    map["remoteVoiceMuted"] = nullptr;
    if (!connected)
        return map;
    try {
        if (const auto local = _room->localParticipant()) {
            bool published = false;
            // A publication counts only if it has a track, so an entry without one does not make
            // the microphone look published.
            for (const auto &publication : local->audioPublications())
                published = published || publication->track() != nullptr;
            map["voiceMicPublished"] = published;
        }
        QList<std::shared_ptr<ConferencePublication>> remote;
        for (const auto &participant : _room->remoteParticipants())
            remote.append(participant->audioPublications());
        qint64 subscribed = 0;
        qint64 muted = 0;
        // The two counts are independent. Three remote publications, two of them with tracks and
        // one muted, give 3 published, 2 subscribed and 1 muted.
        for (const auto &publication : remote) {
            subscribed += publication->track() ? 1 : 0;
            muted += publication->muted() ? 1 : 0;
        }
        map["remoteVoicePublished"] = static_cast<qint64>(remote.size());
        map["remoteVoiceSubscribed"] = subscribed;
        map["remoteVoiceMuted"] = muted;
    } catch (const std::exception &) {
        // A room tearing down: what was read so far stands.
    }
    return map;
}

QList<Json> LiveKitVoiceRuntime::connectionDiagnostics() const
{
    return _connectionLog->copy();
}

// Asks the room for its state instead of relying on _status, and refuses once a disconnect has
// been requested.
bool LiveKitVoiceRuntime::canSimulateCurrentReconnect() const
{
    return !_disconnectRequested && !_disposed && _room && _room->state() == ConferenceRoomState::connected;
}

// Does nothing if the conditions are not met. The local room pointer keeps the room alive during
// the simulated migration even if the member is replaced.
QCoro::Task<void> LiveKitVoiceRuntime::simulateCurrentReconnect()
{
    if (!canSimulateCurrentReconnect())
        co_return;
    const auto self = shared_from_this();
    recordConnectionStage("diagnosticReconnectRequested");
    const auto room = _room;
    co_await room->simulateMigration();
}

// An optional warm-up before connecting, skipped when there is no address, the runtime is disposed
// or a call is already connected.
QCoro::Task<void> LiveKitVoiceRuntime::prepareConnection()
{
    const QString url = _serviceUrl.trimmed();
    if (_disposed || url.isEmpty() || _status.isConnected())
        co_return;
    const auto self = shared_from_this();
    const auto room = _room;
    // The address is passed as an argument instead of being captured, so the invoked function
    // receives its own copy.
    auto warm = async::SharedFuture<void>::fromTask(async::invokeTask(
        [room](QString target) { return room->prepareConnection(std::move(target)); }, url));
    // Bounds the wait to kPrewarmWait, so a slow server cannot hold up the caller indefinitely.
    const auto bounded = async::withTimeout<void>(*_scheduler, std::move(warm), livekit_voice::kPrewarmWait);
    (void)co_await async::attempt(bounded); // a failed or slow warm-up changes nothing
}

// A second call returns at once and does not wait for the first to finish its clean-up.
QCoro::Task<void> LiveKitVoiceRuntime::dispose()
{
    if (_disposed)
        co_return;
    const auto self = shared_from_this();
    // Set before any step runs, so methods that check it refuse new work, and status changes made
    // by the disconnect below are not announced.
    _disposed = true;
    _levelFlushTimer.cancel();
    // Captured now so that the later steps dispose of this listener and room, whatever the
    // disconnect step leaves in the members.
    const auto listener = _listener;
    const auto room = _room;
    QList<VoiceRuntimeCleanupStep> steps;
    // Outside event sources are cut off first, so neither interruptions nor device changes arrive
    // while the room is being taken down. The room is disconnected before its listener and then
    // the room itself are disposed of.
    steps.append({QStringLiteral("native audio interruption listener"), [self]() -> QCoro::Task<void> {
                      self->_audioInterruptionContext.reset();
                      co_return;
                  }});
    steps.append({QStringLiteral("livekit device listener"), [self]() -> QCoro::Task<void> {
                      self->_deviceChanges.cancel();
                      co_return;
                  }});
    steps.append({QStringLiteral("livekit disconnect"), [self]() -> QCoro::Task<void> { (void)co_await self->disconnect(); }});
    steps.append({QStringLiteral("livekit listener"), [listener]() { return listener->dispose(); }});
    steps.append({QStringLiteral("livekit room"), [room]() { return room->dispose(); }});
    steps.append({QStringLiteral("livekit status stream"), [self]() -> QCoro::Task<void> {
                      self->_streamsClosed = true;
                      co_return;
                  }});
    steps.append({QStringLiteral("livekit audio level stream"), []() -> QCoro::Task<void> { co_return; }});
    steps.append({QStringLiteral("livekit room move stream"), []() -> QCoro::Task<void> { co_return; }});
    // The audio adapter goes last because it was attached to the room, which has been dealt with
    // by then.
    steps.append({QStringLiteral("livekit participant audio preferences"), [self]() -> QCoro::Task<void> {
                      self->_participantAudio->dispose();
                      co_return;
                  }});
    co_await runVoiceRuntimeCleanupSteps(std::move(steps));
}
