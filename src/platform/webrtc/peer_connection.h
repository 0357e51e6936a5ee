#pragma once

#include "base/async/subscription.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/media_types.h"
#include "platform/webrtc/rtp.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace webrtc {

// One WebRTC peer connection (ICE, DTLS-SRTP, bundled RTP/RTCP) and its transceivers. Lives on
// the UI thread; its asynchronous operations complete there, and every listener is called
// there. Operations fail with MediaError:
//   - createOffer, createAnswer: invalidState when closed or (answer) without a remote offer;
//   - setLocalDescription, setRemoteDescription: syntax for text that is not a session
//     description, invalidAccess for one that does not fit (no common codec, a section the
//     connection cannot take), invalidState in the wrong negotiation state or when closed;
//   - addIceCandidate: syntax for a candidate line that does not parse or is longer than 4096
//     characters, invalidState before a remote description or when closed, invalidAccess for a
//     media section that does not exist.
// None of them waits for the remote side: a peer that never answers leaves the connection
// new or connecting, and the caller decides how long to wait.
class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    virtual QCoro::Task<SessionDescription> createOffer(OfferOptions options = {}) = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<void> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
    // The pending description if there is one, else the current one.
    [[nodiscard]] virtual std::optional<SessionDescription> localDescription() const = 0;
    [[nodiscard]] virtual std::optional<SessionDescription> remoteDescription() const = 0;
    virtual QCoro::Task<void> addIceCandidate(IceCandidate candidate) = 0;

    // Sends the track on a new send-only transceiver (or a free one of its kind), in the given
    // streams; fails with invalidState when closed, invalidAccess when the track is already sent.
    virtual std::shared_ptr<RtpSender> addTrack(std::shared_ptr<MediaStreamTrack> track,
                                                const QList<std::shared_ptr<MediaStream>> &streams) = 0;
    struct TransceiverInit {
        TransceiverDirection direction = TransceiverDirection::sendrecv;
        QList<std::shared_ptr<MediaStream>> streams;
    };
    virtual std::shared_ptr<RtpTransceiver> addTransceiver(MediaKind kind, TransceiverInit init) = 0;
    virtual std::shared_ptr<RtpTransceiver> addTransceiver(std::shared_ptr<MediaStreamTrack> track,
                                                           TransceiverInit init) = 0;
    // Stops sending the sender's track; the transceiver stays (receive only).
    virtual void removeTrack(const std::shared_ptr<RtpSender> &sender) = 0;

    [[nodiscard]] virtual QList<std::shared_ptr<RtpTransceiver>> transceivers() const = 0;
    [[nodiscard]] virtual QList<std::shared_ptr<RtpSender>> senders() const = 0;
    [[nodiscard]] virtual QList<std::shared_ptr<RtpReceiver>> receivers() const = 0;

    // One statistics read; fails with invalidState once closed.
    virtual QCoro::Task<QList<RtcStatsReport>> stats() = 0;

    [[nodiscard]] virtual PeerConnectionState connectionState() const = 0;
    [[nodiscard]] virtual IceConnectionState iceConnectionState() const = 0;
    [[nodiscard]] virtual IceGatheringState iceGatheringState() const = 0;
    [[nodiscard]] virtual SignalingState signalingState() const = 0;

    // Local candidates as they are gathered.
    [[nodiscard]] virtual async::Subscription listenIceCandidate(std::function<void(const IceCandidate &)> listener) = 0;
    [[nodiscard]] virtual async::Subscription listenConnectionState(std::function<void(PeerConnectionState)> listener) = 0;
    [[nodiscard]] virtual async::Subscription listenIceConnectionState(std::function<void(IceConnectionState)> listener) = 0;
    [[nodiscard]] virtual async::Subscription listenTrack(std::function<void(const RtpTrackEvent &)> listener) = 0;

    // Ends the connection: media stops, remote tracks end, later operations fail with
    // invalidState. Completes once the engine has released the connection; a second call gets
    // the same completion.
    virtual QCoro::Task<void> close() = 0;
};

} // namespace webrtc
