#pragma once

#include "platform/webrtc/gst/engine_codecs.h"
#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/rtp.h"

#include <memory>
#include <optional>

typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;

namespace webrtc::gst {

class CryptSlot;
class GstTrack;
class GstWorker;
class PeerCore;
class SendBranch;
struct FrameCounters;
struct ReceiveSlot;

class GstRtpSender final : public RtpSender {
public:
    GstRtpSender(MediaKind kind, uint32_t ssrc, std::shared_ptr<PeerCore> core, std::shared_ptr<GstWorker> worker,
                 GstPad *webrtcSink);
    ~GstRtpSender() override;

    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] MediaKind kind() const override { return _kind; }
    [[nodiscard]] std::shared_ptr<MediaStreamTrack> track() const override;
    QCoro::Task<void> replaceTrack(std::shared_ptr<MediaStreamTrack> track) override;
    [[nodiscard]] RtpParameters parameters() const override { return _parameters; }
    QCoro::Task<void> setParameters(RtpParameters parameters) override;

    // Throws MediaError (invalidModification, invalidArgument) as replaceTrack does.
    void setTrack(std::shared_ptr<MediaStreamTrack> track);
    // The codec that the last negotiation lets this sender send with, none when it may not send.
    void negotiated(std::optional<NegotiatedCodec> codec);
    // Names the sender's stream in the next description.
    void prepareNegotiation();
    void close();
    [[nodiscard]] bool isClosed() const { return _closed; }

    [[nodiscard]] uint32_t ssrc() const { return _ssrc; }
    [[nodiscard]] const std::shared_ptr<CryptSlot> &crypt() const { return _crypt; }
    [[nodiscard]] const std::shared_ptr<FrameCounters> &counters() const { return _counters; }
    [[nodiscard]] std::optional<NegotiatedCodec> codec() const;

    QStringList streamIds;

private:
    void connectTrack();
    void disconnectTrack();
    void dropBranch();

    const QString _id;
    const MediaKind _kind;
    const uint32_t _ssrc;
    const std::shared_ptr<PeerCore> _core;
    const std::shared_ptr<GstWorker> _worker;
    const PadPtr _webrtcSink;
    const std::shared_ptr<CryptSlot> _crypt;
    const std::shared_ptr<FrameCounters> _counters;
    std::shared_ptr<GstTrack> _track;
    RtpParameters _parameters;
    std::unique_ptr<SendBranch> _branch;
    bool _closed = false;
};

class GstRtpReceiver final : public RtpReceiver {
public:
    GstRtpReceiver(MediaKind kind, std::shared_ptr<GstTrack> track);

    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] MediaKind kind() const override { return _kind; }
    [[nodiscard]] std::shared_ptr<MediaStreamTrack> track() const override;

    [[nodiscard]] const std::shared_ptr<GstTrack> &remoteTrack() const { return _track; }
    [[nodiscard]] const std::shared_ptr<ReceiveSlot> &slot() const { return _slot; }

private:
    const QString _id;
    const MediaKind _kind;
    const std::shared_ptr<GstTrack> _track;
    const std::shared_ptr<ReceiveSlot> _slot;
};

// A transceiver: one webrtcbin transceiver with its sink pad (requested at once, so that every
// transceiver can send) and its sender and receiver.
class GstRtpTransceiver final : public RtpTransceiver {
public:
    GstRtpTransceiver(MediaKind kind, TransceiverDirection direction, std::shared_ptr<PeerCore> core,
                      std::shared_ptr<GstWorker> worker, std::shared_ptr<GstTrack> remoteTrack);
    ~GstRtpTransceiver() override;

    [[nodiscard]] MediaKind kind() const override { return _kind; }
    [[nodiscard]] std::optional<QString> mid() const override { return _mid; }
    [[nodiscard]] TransceiverDirection direction() const override { return _direction; }
    void setDirection(TransceiverDirection direction) override;
    [[nodiscard]] std::optional<TransceiverDirection> currentDirection() const override { return _currentDirection; }
    [[nodiscard]] std::shared_ptr<RtpSender> sender() const override { return _sender; }
    [[nodiscard]] std::shared_ptr<RtpReceiver> receiver() const override { return _receiver; }
    void setCodecPreferences(const QList<RtpCodecCapability> &codecs) override;

    [[nodiscard]] const std::shared_ptr<GstRtpSender> &rtpSender() const { return _sender; }
    [[nodiscard]] const std::shared_ptr<GstRtpReceiver> &rtpReceiver() const { return _receiver; }
    [[nodiscard]] GstWebRTCRTPTransceiver *handle() const { return _handle; }

    // The codecs of the section, in order (payload types of the session), for offers and answers.
    [[nodiscard]] QList<NegotiatedCodec> codecsToOffer() const;
    // The codecs a remote offer gives, filtered and ordered by the preferences; empty when none fits.
    [[nodiscard]] QList<NegotiatedCodec> codecsForOffer(const QList<SdpCodec> &offered) const;
    void setSessionCodecs(QList<NegotiatedCodec> codecs) { _sessionCodecs = std::move(codecs); }
    // Hands the codecs a completed negotiation agreed to webrtcbin, whose sink takes only those: a
    // description set with other parameters than the offer was made with (an H.264 level) still links.
    void applySessionCodecs();
    // Hands direction and codecs to webrtcbin before an offer or an answer is made.
    void prepareNegotiation();
    void setNegotiated(const QString &mid, TransceiverDirection current);
    void setPendingMid(const QString &mid) { _pendingMid = mid; }
    [[nodiscard]] const std::optional<QString> &pendingMid() const { return _pendingMid; }
    // Whether the transceiver ever sent (a section negotiated with it sending).
    [[nodiscard]] bool hasSent() const { return _hasSent; }

    // The streams the remote description put the track in, when they were last announced.
    QStringList announcedStreams;
    bool trackAnnounced = false;

private:
    const MediaKind _kind;
    TransceiverDirection _direction;
    std::optional<TransceiverDirection> _currentDirection;
    std::optional<QString> _mid;
    std::optional<QString> _pendingMid;
    GstWebRTCRTPTransceiver *_handle = nullptr;
    std::shared_ptr<GstRtpSender> _sender;
    std::shared_ptr<GstRtpReceiver> _receiver;
    QList<RtpCodecCapability> _preferences;
    QList<NegotiatedCodec> _sessionCodecs;
    bool _hasSent = false;
};

} // namespace webrtc::gst
