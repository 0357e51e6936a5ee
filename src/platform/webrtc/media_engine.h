#pragma once

#include "platform/webrtc/desktop_capturer.h"
#include "platform/webrtc/frame_cryptor.h"
#include "platform/webrtc/media_error.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/media_types.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/rtp.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace webrtc {

// Microphone capture as the voice runtime asks for it.
struct AudioCaptureOptions {
    // A device id as Qt Multimedia lists the inputs; none: the system's default input.
    std::optional<QString> deviceId;
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
    bool highPassFilter = true;
};

// A file written from an audio track: PCM in WAV, or AAC-LC in MP4.
enum class AudioFileFormat { wav, aacLc };
struct AudioFileOptions {
    AudioFileFormat format = AudioFileFormat::wav;
    int sampleRate = 44100;
    int channelCount = 1;
    int bitRate = 128000; // AAC-LC only
};

// One track's audio going into a file from the moment it is made. UI thread.
class AudioFileRecording {
public:
    virtual ~AudioFileRecording() = default;
    // Completes once the first audio reached the file; fails (notReadable) when the track ends or
    // the recording is cancelled first.
    virtual QCoro::Task<void> waitForAudio() = 0;
    // Ends the file, finalised (the WAV header's sizes, the MP4 index written); fails with
    // operation when the file could not be finished. The track goes on.
    virtual QCoro::Task<void> finish() = 0;
    // Ends at once, leaving the file as it is (its owner deletes it).
    virtual void cancel() = 0;
};

// The media engine: the factory of everything the layer offers. One per application, made on
// first use (platform/webrtc/media_engine_provider.h) and living on the UI thread.
class MediaEngine {
public:
    virtual ~MediaEngine() = default;

    // The engine and its version, for diagnostics ("GStreamer 1.22.0").
    [[nodiscard]] virtual QString name() const = 0;

    // Fails with syntax for an ICE server URL that does not parse.
    virtual std::shared_ptr<PeerConnection> createPeerConnection(const PeerConnectionConfiguration &configuration) = 0;

    [[nodiscard]] virtual RtpCapabilities senderCapabilities(MediaKind kind) const = 0;
    [[nodiscard]] virtual RtpCapabilities receiverCapabilities(MediaKind kind) const = 0;

    [[nodiscard]] virtual DesktopCapturer &desktopCapturer() = 0;

    // A live microphone track with echo cancellation, noise suppression and gain control as asked.
    // Fails with notFound when the device does not exist, notReadable when it cannot be opened
    // (busy, unplugged while opening), notAllowed when the system refuses it.
    virtual QCoro::Task<std::shared_ptr<MediaStreamTrack>> createMicrophoneTrack(AudioCaptureOptions options) = 0;

    // Whether audio can be written to files of that format here.
    [[nodiscard]] virtual bool supportsAudioFileFormat(AudioFileFormat format) const
    {
        (void)format;
        return false;
    }
    // Writes what an audio track of this engine plays into `path` until finished or cancelled.
    // Fails with notSupported for a format without an encoder, invalidArgument for a track of
    // another engine or not audio, operation when the file cannot be written.
    virtual std::shared_ptr<AudioFileRecording> recordAudio(const std::shared_ptr<MediaStreamTrack> &track, const QString &path,
                                                            const AudioFileOptions &options)
    {
        (void)track;
        (void)path;
        (void)options;
        throw MediaError(MediaErrorKind::notSupported, "Audio files are not written here.");
    }

    // Fails with invalidArgument for a ratchet salt under 16 bytes, a ring outside 1 to 16 or a
    // ratchet window other than 0.
    virtual std::shared_ptr<KeyProvider> createKeyProvider(const KeyProviderOptions &options) = 0;
    // Fails with invalidArgument for an empty participant id or a sender or receiver of another
    // engine, invalidState for a closed connection's.
    virtual std::shared_ptr<FrameCryptor> createFrameCryptor(const QString &participantId,
                                                             const std::shared_ptr<RtpSender> &sender,
                                                             FrameCryptorAlgorithm algorithm,
                                                             const std::shared_ptr<KeyProvider> &keyProvider) = 0;
    virtual std::shared_ptr<FrameCryptor> createFrameCryptor(const QString &participantId,
                                                             const std::shared_ptr<RtpReceiver> &receiver,
                                                             FrameCryptorAlgorithm algorithm,
                                                             const std::shared_ptr<KeyProvider> &keyProvider) = 0;

    // Stops every capture and microphone track still live and closes every connection still
    // open, whoever holds them: nothing goes on sending after a session ends or the application
    // exits. Never fails; the engine stays usable.
    virtual QCoro::Task<void> shutdown() = 0;
};

} // namespace webrtc
