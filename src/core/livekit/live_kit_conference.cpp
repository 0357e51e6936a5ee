/*
 * Creates conference rooms and microphone tracks that share one media engine, loaded on first
 * need. A room receives two callbacks instead of the client itself: one fetches the engine, the
 * other opens a microphone through createLocalAudioTrack. Opening a microphone checks the device
 * list first, then gets the engine, then creates the track, and turns media errors into platform
 * errors that carry the same code.
 */
#include "core/livekit/live_kit_conference.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/live_kit_conference_room.h"
#include "core/livekit/live_kit_conference_tracks.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/media_error.h"

namespace {

class LiveKitConference final : public ConferencePlatform, public std::enable_shared_from_this<LiveKitConference> {
public:
    explicit LiveKitConference(LiveKitConferenceDependencies dependencies) : _dependencies(std::move(dependencies)) {}

    std::shared_ptr<ConferenceRoom> createRoom() override
    {
        // The callbacks hold the client weakly, so a room does not keep it alive. Once the client
        // is gone, asking for the engine or a microphone throws instead of touching a dead object.
        const std::weak_ptr<LiveKitConference> weak = weak_from_this();
        return std::make_shared<LiveKitConferenceRoom>(LiveKitConferenceRoom::Context{
            _dependencies.scheduler,
            [weak] {
                const auto self = weak.lock();
                if (!self)
                    throw webrtc::MediaError(webrtc::MediaErrorKind::unavailable, "The conferencing client is gone.");
                return self->engine();
            },
            [weak](ConferenceAudioCaptureOptions options) -> QCoro::Task<std::shared_ptr<ConferenceLocalAudioTrack>> {
                const auto self = weak.lock();
                if (!self)
                    throw ConferencePlatformError(QStringLiteral("MEDIA_ENGINE_UNAVAILABLE"));
                co_return co_await self->createLocalAudioTrack(std::move(options));
            }});
    }

    // Refused as the media layer names it ("NotFoundError", "NotReadableError", "NotAllowedError").
    QCoro::Task<std::shared_ptr<ConferenceLocalAudioTrack>> createLocalAudioTrack(ConferenceAudioCaptureOptions options) override
    {
        // Keeps the client alive across the waits below, even if the caller drops its last
        // reference meanwhile.
        const auto self = shared_from_this();
        // The system's default input would be the output's monitor when no microphone is there
        // (the list holds microphones only). A chosen device that is gone is not replaced by the
        // default one behind the caller's back: the settings would show one device while another
        // one is heard.
        const QList<ConferenceMediaDevice> inputs = co_await _dependencies.hardware->audioInputs();
        // Checked before the engine is asked for, so a machine without microphones fails here
        // without loading it.
        if (inputs.isEmpty())
            throw ConferencePlatformError(QStringLiteral("NotFoundError"));
        if (options.deviceId && std::none_of(inputs.begin(), inputs.end(), [&](const auto &d) { return d.deviceId == *options.deviceId; }))
            throw ConferencePlatformError(QStringLiteral("NotFoundError"));
        auto loaded = async::attemptNow<webrtc::MediaError>([&] { return engine(); });
        if (const webrtc::MediaError *failure = loaded.failure())
            throw ConferencePlatformError(failure->code());
        // A MediaError was translated above; a failure of another type goes on to the caller
        // unchanged.
        loaded.rethrowIfFailed();
        // The flag belongs to the client, so the notice is logged once however many microphones
        // are opened.
        if ((options.typingNoiseDetection || options.voiceIsolation) && !_unsupportedProcessingReported) {
            // The media layer's audio processing (webrtcdsp) offers neither: the microphone opens
            // with the other four.
            _unsupportedProcessingReported = true;
            safeDebugNotice("conference-microphone: typing-noise detection and voice isolation are not supported by the media layer");
        }
        webrtc::AudioCaptureOptions capture;
        capture.deviceId = options.deviceId;
        capture.echoCancellation = options.echoCancellation;
        capture.noiseSuppression = options.noiseSuppression;
        capture.autoGainControl = options.autoGainControl;
        capture.highPassFilter = options.highPassFilter;
        const auto created = co_await async::attempt<webrtc::MediaError>(
            loaded.value()->createMicrophoneTrack(capture));
        if (const webrtc::MediaError *failure = created.failure())
            throw ConferencePlatformError(failure->code());
        // The track keeps the id that was asked for: it is empty when the default input was
        // opened, not the id of the device behind it.
        co_return std::make_shared<LiveKitLocalAudioTrack>(created.value(), options.deviceId);
    }

    ConferenceHardware &hardware() override { return *_dependencies.hardware; }
    [[nodiscard]] bool supportsPlaybackVolume() const override { return true; }

private:
    std::shared_ptr<webrtc::MediaEngine> engine()
    {
        // Stored only after the loader has returned, so if it throws, the next call tries again.
        if (!_engine)
            _engine = _dependencies.engine();
        return _engine;
    }

    LiveKitConferenceDependencies _dependencies;
    std::shared_ptr<webrtc::MediaEngine> _engine;
    bool _unsupportedProcessingReported = false;
};

} // namespace

std::shared_ptr<ConferencePlatform> createLiveKitConference(LiveKitConferenceDependencies dependencies)
{
    return std::make_shared<LiveKitConference>(std::move(dependencies));
}
