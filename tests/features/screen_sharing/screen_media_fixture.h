#pragma once

// What the media peer's tests share: a capture of synthetic sources, an engine that records what
// the peer does to its connections, key providers and cryptors (passing everything on to the real
// engine), and two peers of one media edge joined by their signal callbacks, with the signals
// held in mailboxes so that a test decides what arrives when.

#include "core/screen_share_capture/capture_models.h"
#include "features/screen_sharing/runtime/screen_media_peer.h"
#include "platform/webrtc/media_engine.h"
#include "shared/json/json.h"

#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

namespace screen_test {

using namespace webrtc;

// A capture of given tracks, as the publisher lends one to its peers.
class SyntheticCapture final : public ScreenCaptureSessionPort {
public:
    SyntheticCapture(std::shared_ptr<MediaStreamTrack> video, std::shared_ptr<MediaStreamTrack> audio = nullptr);

    [[nodiscard]] std::shared_ptr<MediaStream> stream() const override { return _stream; }
    [[nodiscard]] std::shared_ptr<MediaStreamTrack> videoTrack() const override { return _video; }
    [[nodiscard]] std::shared_ptr<MediaStreamTrack> systemAudioTrack() const override { return _audio; }
    [[nodiscard]] ScreenAudioIsolation audioIsolation() const override
    {
        return _audio ? ScreenAudioIsolation::excludedOwnProcess : ScreenAudioIsolation::notRequested;
    }
    [[nodiscard]] async::Subscription listenEnded(std::function<void()>) override { return {}; }
    [[nodiscard]] bool hasEnded() const override { return false; }
    QCoro::Task<void> dispose() override { co_return; }

private:
    std::shared_ptr<MediaStream> _stream;
    std::shared_ptr<MediaStreamTrack> _video;
    std::shared_ptr<MediaStreamTrack> _audio;
};

// The real engine behind a record of the calls that end things, in order: "connection.close",
// "cryptor.dispose", "provider.dispose". It can refuse to enable cryptors or fail a close.
class RecordingEngine final : public MediaEngine {
public:
    explicit RecordingEngine(std::shared_ptr<MediaEngine> engine) : _engine(std::move(engine)) {}

    [[nodiscard]] QString name() const override { return _engine->name(); }
    std::shared_ptr<PeerConnection> createPeerConnection(const PeerConnectionConfiguration &configuration) override;
    [[nodiscard]] RtpCapabilities senderCapabilities(MediaKind kind) const override { return _engine->senderCapabilities(kind); }
    [[nodiscard]] RtpCapabilities receiverCapabilities(MediaKind kind) const override
    {
        return _engine->receiverCapabilities(kind);
    }
    [[nodiscard]] DesktopCapturer &desktopCapturer() override { return _engine->desktopCapturer(); }
    QCoro::Task<std::shared_ptr<MediaStreamTrack>> createMicrophoneTrack(AudioCaptureOptions options) override
    {
        return _engine->createMicrophoneTrack(std::move(options));
    }
    std::shared_ptr<KeyProvider> createKeyProvider(const KeyProviderOptions &options) override;
    QCoro::Task<void> shutdown() override { return _engine->shutdown(); }
    std::shared_ptr<FrameCryptor> createFrameCryptor(const QString &participantId, const std::shared_ptr<RtpSender> &sender,
                                                     FrameCryptorAlgorithm algorithm,
                                                     const std::shared_ptr<KeyProvider> &keyProvider) override;
    std::shared_ptr<FrameCryptor> createFrameCryptor(const QString &participantId, const std::shared_ptr<RtpReceiver> &receiver,
                                                     FrameCryptorAlgorithm algorithm,
                                                     const std::shared_ptr<KeyProvider> &keyProvider) override;

    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    // The engine's own key providers, to break one behind the peer's back.
    std::vector<std::shared_ptr<KeyProvider>> providers;
    bool refuseEnabling = false;
    bool failClose = false;

private:
    std::shared_ptr<FrameCryptor> recorded(std::shared_ptr<FrameCryptor> cryptor);

    std::shared_ptr<MediaEngine> _engine;
};

// What one side sent, in order, until the test delivers it (or at once once `automatic`).
struct Mailbox : std::enable_shared_from_this<Mailbox> {
    std::deque<std::pair<QString, Json>> messages;
    std::weak_ptr<ScreenMediaPeer> target;
    bool automatic = false;
    std::vector<std::string> failures; // of the deliveries, by message

    [[nodiscard]] int count(const QString &kind) const;
    // Delivers the queued messages of that kind (all of them, or the first), keeping the others.
    void deliver(const QString &kind, bool all = true);
    void deliverAll();
    void post(QString kind, Json payload);
};

// A publisher's peer with a capture and a viewer's peer of one share.
struct Edge {
    struct Setup {
        std::shared_ptr<MediaEngine> publisherEngine;
        std::shared_ptr<MediaEngine> viewerEngine;
        ScreenVideoCodec codec = ScreenVideoCodec::vp8;
        std::shared_ptr<ScreenCaptureSessionPort> capture;
        QByteArray viewerKey; // empty: the publisher's
        QString viewerShareId; // empty: the publisher's
    };
    explicit Edge(Setup setup);
    ~Edge();

    // Opens both peers (throws what open throws).
    void open();
    // The offer, the answer and every candidate at once.
    void negotiate();
    [[nodiscard]] bool waitConnected(int timeoutMs = 15000) const;

    Setup setup;
    std::shared_ptr<Mailbox> toViewer = std::make_shared<Mailbox>();
    std::shared_ptr<Mailbox> toPublisher = std::make_shared<Mailbox>();
    std::shared_ptr<ScreenMediaPeer> publisher;
    std::shared_ptr<ScreenMediaPeer> viewer;
    int streams = 0;
    int rejectedFrames = 0;
    std::shared_ptr<MediaStream> stream;
    std::vector<ScreenMediaPeer::ConnectionState> publisherStates;
    std::vector<ScreenMediaPeer::ConnectionState> publisherOwnedStates;
    QStringList cleanupFailures;
    std::vector<ScreenDiagnosticStage> viewerStages;
};

inline const QByteArray kMediaKey = QByteArray("0123456789abcdef0123456789abcdef");
inline const QByteArray kNextMediaKey = QByteArray("fedcba9876543210fedcba9876543210");
inline const QString kShareId = QStringLiteral("shr_media_1");
inline const QString kPublisherDevice = QStringLiteral("dev_publisher");

[[nodiscard]] std::span<const std::uint8_t> keyBytes(const QByteArray &key);

} // namespace screen_test
