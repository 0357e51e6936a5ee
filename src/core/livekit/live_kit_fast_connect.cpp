// The microphone prepared before a join and published together with it. A prepared track never
// keeps capturing once its attempt was superseded, the call was left, capture stopped being
// allowed or the audio focus was lost: every step tests currency again after its wait, and a
// track that arrives late is stopped by the creation's own handler.

#include "core/livekit/live_kit_voice_runtime.h"

#include "base/async/timeout.h"
#include "core/livekit/live_kit_voice_runtime_parts.h"
#include "core/livekit/voice_runtime_failures.h"

using namespace livekit_voice;

namespace {

const QString preparationCancelled = QStringLiteral("麦克风准备已取消，当前可继续收听。");

} // namespace

// Tells whether an attempt may still capture. Callers pass the generations they noted at the
// start: an attempt begun at connect generation 4 fails once the member is 5, even in the same
// room. The answer holds only until the next suspension, so it has to be asked again after each
// wait.
bool LiveKitVoiceRuntime::captureCurrent(const std::shared_ptr<ConferenceRoom> &room, quint64 connectGeneration,
                                         quint64 microphoneGeneration) const
{
    return !_disposed && !_disconnectRequested && room == _room && connectGeneration == _connectGeneration
           && microphoneGeneration == _microphoneGeneration && captureLifecycleAllowed() && !_audioInterrupted
           && !_connectInterrupted;
}

// Creates the track for a join and returns either a microphone or a status that explains its
// absence. It throws only when the connect attempt itself is over or the runtime is disposed;
// other trouble comes back as a status, so the caller can go on without a microphone.
QCoro::Task<LiveKitVoiceRuntime::PreparedMicrophone> LiveKitVoiceRuntime::prepareConnectMicrophone(std::shared_ptr<ConferenceRoom> room,
                                                                                                   quint64 connectGeneration)
{
    // Keeps the runtime alive while the coroutine is suspended.
    const auto self = shared_from_this();
    const quint64 microphoneGeneration = _microphoneGeneration;
    if (!captureCurrent(room, connectGeneration, microphoneGeneration))
        co_return PreparedMicrophone{
            _status.copyWith({.micPermission = MicPermissionState::unavailable, .message = preparationCancelled}), {}};

    // Shared with the handler below, which can run after this coroutine and its locals are gone.
    const auto wanted = std::make_shared<bool>(true);
    auto creation = async::SharedFuture<std::shared_ptr<ConferenceLocalAudioTrack>>::fromTask(
        async::invokeTask(_createAudioTrack, captureOptions()));
    // Runs when the creation settles, even long after the wait timed out. The runtime is held
    // weakly so that a slow creation doesn't prolong its life.
    creation.onSettled([weak = weak_from_this(), wanted, creation, room, connectGeneration, microphoneGeneration] {
        if (creation.hasFailed())
            return;
        const auto track = creation.result();
        const auto runtime = weak.lock();
        if (!track)
            return;
        // Without the runtime there is no stopAudioTrack to call, so the track is disabled
        // directly.
        if (!runtime) {
            track->setMediaEnabled(false);
            return;
        }
        // A track that comes in time for an outdated attempt is stopped here and also by the
        // waiting coroutine, which needs the result for its status.
        if (!*wanted || !runtime->captureCurrent(room, connectGeneration, microphoneGeneration))
            runtime->stopAudioTrack(track);
    });

    const auto arrived = co_await async::attempt<async::TimeoutError>(
        async::withTimeout<std::shared_ptr<ConferenceLocalAudioTrack>>(*_scheduler, creation, kMicrophoneWait));
    // A creation can also succeed with a null track; that case continues on the path for no track
    // below.
    if (arrived.succeeded() && arrived.value()) {
        const auto track = arrived.value();
        if (captureCurrent(room, connectGeneration, microphoneGeneration)) {
            auto microphone = std::make_shared<ConnectingMicrophone>(room, track, connectGeneration, microphoneGeneration);
            // Remembered so that stopConnectingMicrophone can find the track while the join is
            // still running.
            _connectingMicrophone = microphone;
            co_return PreparedMicrophone{std::nullopt, std::move(microphone)};
        }
        // The stop comes before the throw, or a cancelled connect would leave the track capturing.
        // Its result becomes microphoneStateKnown in the status.
        const bool stopped = stopAudioTrack(track);
        if (_disposed || connectGeneration != _connectGeneration)
            throw VoiceRuntimeException(QString::fromUtf16(voice_runtime_texts::connectCancelled));
        co_return PreparedMicrophone{_status.copyWith({.microphoneStateKnown = stopped,
                                                       .micPermission = MicPermissionState::unavailable,
                                                       .message = preparationCancelled}),
                                     {}};
    }
    *wanted = false; // a track that still arrives is stopped by the handler above
    if (_disposed || connectGeneration != _connectGeneration)
        throw VoiceRuntimeException(QString::fromUtf16(voice_runtime_texts::connectCancelled));
    if (arrived.failure())
        co_return PreparedMicrophone{voiceRuntimeStatusForMicrophoneTimeout(_status), {}};
    co_return PreparedMicrophone{voiceRuntimeStatusForMicrophoneFailure(_status, voiceMicrophoneFailure(arrived.error())), {}};
}

// Waits until the track is reported as published, then checks that the room really carries it. On
// every path that returns false the microphone has been retired first.
QCoro::Task<bool> LiveKitVoiceRuntime::confirmConnectMicrophone(std::shared_ptr<ConnectingMicrophone> microphone)
{
    const auto self = shared_from_this();
    const auto waited = co_await async::attempt(
        async::withTimeout<void>(*_scheduler, microphone->published.future(), kMicrophoneWait));
    // A finished wait alone proves nothing: stopConnectingMicrophone also resolves the promise,
    // but clears _connectingMicrophone beforehand, so the comparison fails here.
    if (!captureCurrent(microphone->room, microphone->connectGeneration, microphone->microphoneGeneration)
        || _connectingMicrophone != microphone || waited.failed()) {
        co_await retireConnectMicrophone(microphone);
        co_return false;
    }
    bool confirmed = false;
    try {
        const auto local = microphone->room->localParticipant();
        // The room's microphone flag could be on for another track, so this very track must be
        // among the local publications.
        bool carries = false;
        if (local) {
            for (const auto &publication : local->audioPublications())
                carries = carries || publication->track() == microphone->track;
        }
        confirmed = local && carries && local->isMicrophoneEnabled() && microphone->track->mediaEnabled();
    } catch (const std::exception &) {
        confirmed = false;
    }
    // Retiring is done after the try block because co_await isn't allowed inside a catch handler.
    if (!confirmed)
        co_await retireConnectMicrophone(microphone);
    co_return confirmed;
}

// Stops the track at once, then mutes it with a bounded wait. If the mute succeeds, stateKnown
// follows the track's actual state; if it fails or times out, the result of the first stop stands.
QCoro::Task<void> LiveKitVoiceRuntime::retireConnectMicrophone(std::shared_ptr<ConnectingMicrophone> microphone)
{
    bool stopped = stopAudioTrack(microphone->track);
    const auto track = microphone->track;
    auto muting = async::SharedFuture<void>::fromTask(async::invokeTask([track] { return track->mute(); }));
    const auto muted = co_await async::attempt(async::withTimeout<void>(*_scheduler, std::move(muting), kTrackStopWait));
    if (muted.succeeded())
        stopped = !track->mediaEnabled();
    microphone->stateKnown = stopped;
}

// A null ownedRoom matches any room. True is also returned when there is nothing to stop, or when
// the microphone belongs to another room and is left alone.
bool LiveKitVoiceRuntime::stopConnectingMicrophone(const std::shared_ptr<ConferenceRoom> &ownedRoom)
{
    if (!_connectingMicrophone || (ownedRoom && ownedRoom != _connectingMicrophone->room))
        return true;
    // The member is emptied before the promise is resolved; otherwise the woken confirmation could
    // still take this microphone for the current one.
    const auto microphone = std::exchange(_connectingMicrophone, {});
    const bool stopped = stopAudioTrack(microphone->track);
    microphone->stateKnown = stopped;
    microphone->published.resolve(); // a waiting confirmation ends now and fails its currency test
    return stopped;
}
