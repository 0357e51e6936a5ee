#pragma once

#include "platform/webrtc/media_engine.h"

#include <memory>
#include <vector>

namespace async {
class Scheduler;
}

namespace webrtc::gst {

class AudioPlayout;
class GstDesktopCapturer;
class GstWorker;
class LocalTracks;
class UiPoster;

// The media engine on GStreamer: peer connections on webrtcbin, frame encryption, desktop
// capture of the X11 display, microphones through PulseAudio with webrtcdsp, and one playout.
// Needs GStreamer started (startGStreamer) and lives on the UI thread.
class GstMediaEngine final : public MediaEngine {
public:
    explicit GstMediaEngine(std::shared_ptr<async::Scheduler> scheduler);
    ~GstMediaEngine() override;

    [[nodiscard]] QString name() const override;
    std::shared_ptr<PeerConnection> createPeerConnection(const PeerConnectionConfiguration &configuration) override;
    [[nodiscard]] RtpCapabilities senderCapabilities(MediaKind kind) const override;
    [[nodiscard]] RtpCapabilities receiverCapabilities(MediaKind kind) const override;
    [[nodiscard]] DesktopCapturer &desktopCapturer() override;
    QCoro::Task<std::shared_ptr<MediaStreamTrack>> createMicrophoneTrack(AudioCaptureOptions options) override;
    [[nodiscard]] bool supportsAudioFileFormat(AudioFileFormat format) const override;
    std::shared_ptr<AudioFileRecording> recordAudio(const std::shared_ptr<MediaStreamTrack> &track, const QString &path,
                                                    const AudioFileOptions &options) override;
    std::shared_ptr<KeyProvider> createKeyProvider(const KeyProviderOptions &options) override;
    std::shared_ptr<FrameCryptor> createFrameCryptor(const QString &participantId, const std::shared_ptr<RtpSender> &sender,
                                                     FrameCryptorAlgorithm algorithm,
                                                     const std::shared_ptr<KeyProvider> &keyProvider) override;
    std::shared_ptr<FrameCryptor> createFrameCryptor(const QString &participantId, const std::shared_ptr<RtpReceiver> &receiver,
                                                     FrameCryptorAlgorithm algorithm,
                                                     const std::shared_ptr<KeyProvider> &keyProvider) override;
    QCoro::Task<void> shutdown() override;

private:
    const std::shared_ptr<async::Scheduler> _scheduler;
    const std::shared_ptr<UiPoster> _poster;
    const std::shared_ptr<GstWorker> _worker;
    const std::shared_ptr<AudioPlayout> _playout;
    const std::shared_ptr<LocalTracks> _live;
    const std::shared_ptr<GstDesktopCapturer> _capturer;
    std::vector<std::weak_ptr<PeerConnection>> _connections;
    // The microphone whose echo canceller has the playout's reference: one at a time can.
    std::weak_ptr<MediaStreamTrack> _echoCancelled;
};

} // namespace webrtc::gst
