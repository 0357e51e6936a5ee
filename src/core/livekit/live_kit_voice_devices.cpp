// The microphone, input devices, audio interruptions and the application lifecycle. Switching
// the microphone on never happens behind the user's back: it is refused while capture is not
// allowed, and a result that arrives after the situation changed is discarded.

#include "core/livekit/live_kit_voice_runtime.h"

#include "base/log/safe_debug_log.h"
#include "core/config/native_audio_interruptions.h"
#include "core/livekit/live_kit_voice_runtime_parts.h"
#include "core/livekit/voice_runtime_failures.h"
#include "core/livekit/voice_runtime_operations.h"

using namespace livekit_voice;

namespace {

// Switching off passes allowReconnecting as true, so it works while connected or reconnecting,
// whereas switching on needs a full connection. Any other state, or a missing participant, throws,
// so the caller can use the returned pointer without a null check.
std::shared_ptr<ConferenceLocalParticipant> requireVoiceRuntimeMicrophoneParticipant(
    const VoiceRuntimeStatus &status, std::shared_ptr<ConferenceLocalParticipant> participant, bool allowReconnecting)
{
    const bool connected = status.connectionState == VoiceRuntimeConnectionState::connected
                           || (allowReconnecting && status.connectionState == VoiceRuntimeConnectionState::reconnecting);
    if (!connected)
        throw VoiceRuntimeException(QStringLiteral("Mic can only be toggled after connect."));
    if (!participant)
        throw VoiceRuntimeException(QStringLiteral("LiveKit local participant is missing."));
    return participant;
}

// Order is preserved, which matters because publishDevices() numbers unlabelled inputs by their
// position in this list.
QList<ConferenceMediaDevice> audioInputsOf(const QList<ConferenceMediaDevice> &devices)
{
    QList<ConferenceMediaDevice> inputs;
    for (const ConferenceMediaDevice &device : devices) {
        if (device.kind == u"audioinput")
            inputs.append(device);
    }
    return inputs;
}

// Drops both the result and the error. It is for work spawned from event handlers, where no caller
// is waiting to receive an exception.
QCoro::Task<void> ignoreFailure(QCoro::Task<VoiceRuntimeStatus> task)
{
    (void)co_await async::attempt(std::move(task));
}

} // namespace

QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::setMicrophoneEnabled(bool enabled)
{
    return setMicrophoneEnabledNow(enabled);
}

QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::setMicrophoneEnabledNow(bool enabled)
{
    if (_disposed)
        co_return VoiceRuntimeStatus(_status);
    // Holds a strong reference in the coroutine frame so the runtime survives the suspension
    // further down.
    const auto self = shared_from_this();
    // The refusal is quiet: the caller gets the unchanged status and no exception. Requests to
    // switch off are never turned away by this check.
    if (enabled && (!captureLifecycleAllowed() || _audioInterrupted || _connectInterrupted))
        co_return VoiceRuntimeStatus(_status);
    // The participant check below would throw in this state, so the room's microphone is silenced
    // directly instead. Advancing the generation also makes any microphone request already under
    // way stale.
    if (!enabled && _status.connectionState == VoiceRuntimeConnectionState::connecting) {
        ++_microphoneGeneration;
        const bool stopped = silenceLocalMicrophone(_room);
        setStatus(_status.copyWith({.micEnabled = false, .microphoneStateKnown = stopped}));
        co_return VoiceRuntimeStatus(_status);
    }
    const auto participant = requireVoiceRuntimeMicrophoneParticipant(_status, _room->localParticipant(), !enabled);
    const auto room = _room;
    // Capture is silenced and reported off at once, without waiting for the queue. The regular
    // switch-off is still queued afterwards, so the participant itself is told as well.
    if (!enabled && _status.connectionState == VoiceRuntimeConnectionState::reconnecting) {
        const bool stopped = silenceLocalMicrophone(room);
        setStatus(_status.copyWith({.micEnabled = false, .microphoneStateKnown = stopped}));
    }
    // Taken after the status update above, so the values compared later describe the call as it
    // stands when the request is queued.
    const quint64 epoch = _operationEpoch;
    const VoiceRuntimeStatus snapshot = _status;
    // The newest request wins. If switching on takes generation 5 and switching off then takes 6,
    // a step for 5 that has not yet started sees 6 and returns without touching the participant.
    const quint64 generation = ++_microphoneGeneration;

    VoiceRuntimeMicrophoneOperation operation;
    operation.operation = _microphoneQueue->run<void>([self, enabled, epoch, generation, room, participant] {
        return self->microphoneStep(enabled, epoch, generation, room, participant);
    });
    operation.enabled = enabled;
    // Tells whether this request still belongs to the live call. It compares against the values
    // captured above, so a new room, a replaced participant, a newer request or a lost foreground
    // (when switching on) each turn the answer to false.
    operation.isCurrent = [self, enabled, generation, epoch, room, participant, snapshot] {
        if (self->_disposed)
            return false;
        if (enabled && (!self->deviceForeground() || self->_audioInterrupted || self->_connectInterrupted))
            return false;
        const auto state = self->_status.connectionState;
        const bool stateAllows = state == VoiceRuntimeConnectionState::connected
                                 || (!enabled && state == VoiceRuntimeConnectionState::reconnecting);
        return generation == self->_microphoneGeneration && epoch == self->_operationEpoch && room == self->_room
               && participant == room->localParticipant() && stateAllows && self->_status.roomName == snapshot.roomName
               && self->_status.participantIdentity == snapshot.participantIdentity;
    };
    // Reads the participant's actual state rather than repeating the requested value.
    operation.readMicEnabled = [participant] { return participant->isMicrophoneEnabled(); };
    operation.currentStatus = [self] { return self->_status; };
    operation.setStatus = [self](VoiceRuntimeStatus next) { self->setStatus(std::move(next)); };
    co_return co_await applyVoiceRuntimeMicrophoneOperation(*_scheduler, std::move(operation));
}

// Runs from the microphone queue, possibly well after the request was made, so it repeats the
// checks against current state before touching the participant. A stale request returns normally
// and therefore does not count as a failure.
QCoro::Task<void> LiveKitVoiceRuntime::microphoneStep(bool enabled, quint64 epoch, quint64 generation,
                                                      std::shared_ptr<ConferenceRoom> room,
                                                      std::shared_ptr<ConferenceLocalParticipant> participant)
{
    if (_disposed || epoch != _operationEpoch || participant != room->localParticipant() || generation != _microphoneGeneration)
        co_return;
    if (enabled && (!deviceForeground() || _audioInterrupted || _connectInterrupted))
        co_return;
    co_await participant->setMicrophoneEnabled(enabled, captureOptions());
    // The connection may have changed during the await, so it is checked again. Only the epoch and
    // room matter here: a newer request on the same connection does not lead to the tracks being
    // stopped by this step.
    if (enabled && (epoch != _operationEpoch || room != _room)) {
        // Switched on for a connection that has ended: it must not keep capturing.
        for (const auto &publication : participant->audioPublications()) {
            if (const auto track = publication->track())
                stopAudioTrack(track);
        }
    }
}

QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::refreshAudioInputs()
{
    return refreshDevices();
}

// Decides whether the result of asynchronous device work may still be published. The epoch catches
// a changed connection, while the generation catches a newer read, selection, device event or
// lifecycle change.
bool LiveKitVoiceRuntime::devicesCurrent(quint64 epoch, quint64 generation) const
{
    return !_disposed && deviceForeground() && _status.isConnected() && epoch == _operationEpoch && generation == _deviceGeneration;
}

QCoro::Task<QList<ConferenceMediaDevice>> LiveKitVoiceRuntime::readAudioInputs()
{
    // Keeps the runtime, and with it the platform object it holds, alive until the hardware
    // answers.
    const auto self = shared_from_this();
    const QList<ConferenceMediaDevice> devices = co_await _platform->hardware().audioInputs();
    co_return audioInputsOf(devices);
}

// The local room pointer keeps that room alive for the whole switch, even if the runtime moves to
// another one meanwhile. Errors reach selectDevice() through the future it awaits.
QCoro::Task<void> LiveKitVoiceRuntime::switchAudioInput(ConferenceMediaDevice device)
{
    const auto room = _room; // the room current when the switch runs
    co_await room->switchAudioInput(device.deviceId);
}

// Outside a connected foreground call this returns the present status without reading anything.
// Otherwise a stale read is ignored whether it succeeded or failed, and a current failure is
// turned into a status rather than thrown.
QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::refreshDevices()
{
    if (_disposed || !deviceForeground() || !_status.isConnected())
        co_return VoiceRuntimeStatus(_status);
    const auto self = shared_from_this();
    const quint64 epoch = _operationEpoch;
    const quint64 generation = ++_deviceGeneration;
    const auto read = co_await async::attempt(readAudioInputs());
    if (devicesCurrent(epoch, generation)) {
        if (read.succeeded())
            publishDevices(read.value());
        else
            setStatus(voiceRuntimeStatusForAudioInputListFailure(_status));
    }
    co_return VoiceRuntimeStatus(_status);
}

// Turns a list of inputs into one status update covering the choices, the selection, the
// permission and the message. It uses _room directly, so callers must first make sure the call is
// connected.
void LiveKitVoiceRuntime::publishDevices(const QList<ConferenceMediaDevice> &inputs)
{
    // The room's own selection takes precedence, and the remembered preference fills in only when
    // the room has none.
    std::optional<QString> selected = _room->selectedAudioInputDeviceId();
    if (!selected)
        selected = _preferredAudioInputDeviceId;
    // Starts true if anything is selected and drops to false at the first match. With "b"
    // selected, the inputs "a" and "c" leave it true, while "a" and "b" end with false. With no
    // selection it is false from the start.
    bool missing = selected.has_value();
    for (const ConferenceMediaDevice &input : inputs)
        missing = missing && input.deviceId != *selected;
    QList<AudioInputDeviceSummary> summaries;
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const ConferenceMediaDevice &input = inputs[i];
        // Unlabelled inputs get a number counted from one over the whole list, so an unlabelled
        // second entry becomes "麦克风 2" even if the first has a name.
        const QString label = input.label.isEmpty() ? QStringLiteral("麦克风 %1").arg(i + 1) : input.label;
        summaries.append({input.deviceId, label, !missing && selected && input.deviceId == *selected});
    }
    VoiceRuntimeStatusChanges changes{.audioInputs = summaries};
    if (missing || !selected)
        changes.clearSelectedAudioInputDevice = true;
    else
        changes.selectedAudioInputDeviceId = *selected;
    // The microphone was reported as on, but its device is gone, so whether it still captures can
    // no longer be claimed.
    if (missing && _status.micEnabled)
        changes.microphoneStateKnown = false;
    if (inputs.isEmpty())
        changes.micPermission = MicPermissionState::unavailable;
    // A vanished selection outranks an empty list. If "a" was selected and no inputs remain, the
    // user reads that the device changed, while the permission is still marked unavailable.
    if (missing)
        changes.message = QStringLiteral("麦克风设备已变化，请选择可用输入设备。当前通话已保留。");
    else if (inputs.isEmpty())
        changes.message = QString::fromUtf16(voice_runtime_texts::noMicrophone);
    setStatus(_status.copyWith(changes));
}

// Takes the list the platform pushed, so no separate read is needed. Events that arrive in the
// background are dropped, which is why resuming triggers a fresh read.
void LiveKitVoiceRuntime::observeDevices(const QList<ConferenceMediaDevice> &devices)
{
    if (_disposed || !deviceForeground() || !_status.isConnected())
        return;
    ++_deviceGeneration; // a read or selection under way is stale now
    publishDevices(audioInputsOf(devices));
}

QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::selectAudioInputDevice(QString deviceId)
{
    // Taken before queueing, so a selection that waited while the connection changed is recognised
    // as stale when selectDevice() finally runs.
    const quint64 epoch = _operationEpoch;
    const auto self = shared_from_this();
    auto queued = _connectionQueue->run<VoiceRuntimeStatus>([self, deviceId, epoch] { return self->selectDevice(deviceId, epoch); });
    co_return co_await queued;
}

// Ends in one of three ways: a stale request returns the current status, a successful switch
// returns the updated one, and a failure that still concerns the live call is thrown to the
// caller.
QCoro::Task<VoiceRuntimeStatus> LiveKitVoiceRuntime::selectDevice(QString deviceId, quint64 epoch)
{
    if (_disposed || !deviceForeground() || _operationEpoch != epoch)
        co_return VoiceRuntimeStatus(_status);
    if (!_status.isConnected())
        throw VoiceRuntimeException(QStringLiteral("Audio input device can only be selected in the active call."));
    const auto self = shared_from_this();
    const quint64 generation = ++_deviceGeneration;

    const auto read = co_await async::attempt(readAudioInputs());
    // Only a successful but outdated read leaves here. A failed read skips the switching block and
    // is handled at the end of the method.
    if (read.succeeded() && !devicesCurrent(epoch, generation))
        co_return VoiceRuntimeStatus(_status);
    std::exception_ptr failure = read.error();
    if (read.succeeded()) {
        const QList<ConferenceMediaDevice> inputs = read.value();
        // Points into the inputs list, which stays in scope for the rest of the block. If an id
        // occurs twice, the first entry is used.
        const ConferenceMediaDevice *device = nullptr;
        for (const ConferenceMediaDevice &input : inputs) {
            if (!device && input.deviceId == deviceId)
                device = &input;
        }
        if (!device) {
            // The fresh list is published before throwing, so the user sees the devices that do
            // exist alongside the error.
            publishDevices(inputs);
            throw VoiceRuntimeException(QString::fromUtf16(voice_runtime_texts::noMicrophone));
        }
        // The future is shared because this coroutine awaits it while the member exposes the same
        // switch as being in flight.
        auto switching = async::SharedFuture<void>::fromTask(switchAudioInput(*device));
        _deviceSelectionInFlight = switching;
        // Clears the member only if it still refers to this switch, since a later selection may
        // have stored its own. The weak pointer lets the runtime be destroyed before the switch
        // settles.
        switching.onSettled([weak = weak_from_this(), switching] {
            const auto runtime = weak.lock();
            if (runtime && runtime->_deviceSelectionInFlight && runtime->_deviceSelectionInFlight->sameAs(switching))
                runtime->_deviceSelectionInFlight.reset();
        });
        const auto switched = co_await async::attempt(switching);
        failure = switched.error();
        if (switched.succeeded()) {
            // A switch that finishes after the situation changed neither becomes the remembered
            // preference nor alters the status.
            if (devicesCurrent(epoch, generation)) {
                _preferredAudioInputDeviceId = deviceId;
                publishDevices(inputs);
                const auto local = _room->localParticipant();
                // Applied after publishDevices(), which may have set a message of its own. The
                // microphone state is read back from the participant, and without one it is marked
                // unknown.
                VoiceRuntimeStatusChanges changes{.microphoneStateKnown = local != nullptr, .clearMessage = true};
                if (local)
                    changes.micEnabled = local->isMicrophoneEnabled();
                setStatus(_status.copyWith(changes));
            }
            co_return VoiceRuntimeStatus(_status);
        }
    }
    // Reached when the read or the switch failed. The error is swallowed if the request is stale;
    // otherwise the status records it first and the caller then receives the original exception.
    if (!devicesCurrent(epoch, generation))
        co_return VoiceRuntimeStatus(_status);
    setStatus(voiceRuntimeStatusForAudioInputSelectionFailure(_status));
    std::rethrow_exception(failure);
}

// Only the first loss in a row acts, and repeated losses are ignored until a gain clears the flag.
// Gaining audio back merely lifts the ban on switching on.
void LiveKitVoiceRuntime::observeAudioInterruption(NativeAudioInterruption kind)
{
    if (_disposed)
        return;
    if (kind == NativeAudioInterruption::gained) {
        _audioInterrupted = false; // the microphone stays off until the user switches it on
        return;
    }
    if (kind != NativeAudioInterruption::lost || _audioInterrupted)
        return;
    // The flag and generation change before anything is stopped, so a pending request to switch on
    // finds itself refused when it is rechecked.
    _audioInterrupted = true;
    ++_interruptionGeneration;
    ++_microphoneGeneration;
    stopConnectingMicrophone();
    if (_status.isConnected()) {
        // The state is reported as unknown until the spawned switch-off has done its work, because
        // silence has been requested but not yet confirmed.
        setStatus(_status.copyWith({.micEnabled = false,
                                    .microphoneStateKnown = false,
                                    .message = QStringLiteral("系统音频已中断，正在暂停麦克风；恢复后请手动开启。")}));
        async::spawn(ignoreFailure(setMicrophoneEnabledNow(false)));
    }
}

// The device generation advances on every notice, even for states that stop nothing. A device read
// begun before the app left the foreground therefore stays stale, even if it completes after the
// app has returned.
void LiveKitVoiceRuntime::observeAppLifecycle(VoiceAppLifecycleState state)
{
    _lifecycle = state;
    ++_deviceGeneration;
    // Mirrors captureLifecycleAllowed(): detached always stops capture, hidden and paused do so
    // only when configured, and inactive leaves it running. The two must change together.
    const bool stopCapture = state == VoiceAppLifecycleState::detached
                             || (_stopCaptureWhenHidden && (state == VoiceAppLifecycleState::hidden || state == VoiceAppLifecycleState::paused));
    if (stopCapture && !_disposed) {
        ++_microphoneGeneration;
        // Marks the attempt under way as interrupted; while the mark is set,
        // setMicrophoneEnabledNow() refuses to switch the microphone on.
        if (_status.connectionState == VoiceRuntimeConnectionState::connecting)
            _connectInterrupted = true;
        stopConnectingMicrophone();
        if (_status.isConnected())
            async::spawn(ignoreFailure(setMicrophoneEnabledNow(false)));
    }
    if (state == VoiceAppLifecycleState::resumed && !_disposed && _status.isConnected())
        async::spawn(ignoreFailure(refreshDevices()));
}
