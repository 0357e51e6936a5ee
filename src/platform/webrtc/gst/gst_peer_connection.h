/*
 * Declares the GStreamer side of the PeerConnection interface. Negotiation, statistics and closing
 * are coroutines, while the state getters answer at once from stored values. PeerCore holds the
 * pipeline that senders build on, and GstPeerConnection takes its news through the PeerEvents
 * callbacks. The transceivers, the streams by id and the parsed SDP sections are the state that
 * the private negotiation steps share.
 */
#pragma once

#include "base/async/listener_list.h"
#include "base/async/shared_future.h"
#include "platform/webrtc/gst/peer_core.h"
#include "platform/webrtc/gst/sdp_sections.h"
#include "platform/webrtc/media_error.h"
#include "platform/webrtc/peer_connection.h"

#include <QMap>

#include <memory>
#include <optional>

namespace async {
class Scheduler;
}

namespace webrtc::gst {

class AudioPlayout;
class GstRtpTransceiver;
class GstWorker;
class UiPoster;

class GstPeerConnection final : public PeerConnection, public PeerEvents, public std::enable_shared_from_this<GstPeerConnection> {
public:
    // All four are held by shared pointer, so the connection keeps them alive for as long as it
    // lives itself.
    struct Services {
        std::shared_ptr<UiPoster> poster;
        std::shared_ptr<GstWorker> worker;
        std::shared_ptr<async::Scheduler> scheduler;
        std::shared_ptr<AudioPlayout> playout;
    };
    // Throws MediaError as PeerCore::create does.
    [[nodiscard]] static std::shared_ptr<GstPeerConnection> create(const PeerConnectionConfiguration &configuration,
                                                                   Services services);
    // Takes no configuration; create() is the entry that does. An object built directly must still
    // be owned by a shared_ptr, because shared_from_this() throws std::bad_weak_ptr otherwise.
    explicit GstPeerConnection(Services services);
    ~GstPeerConnection() override;

    QCoro::Task<SessionDescription> createOffer(OfferOptions options) override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(SessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
    [[nodiscard]] std::optional<SessionDescription> localDescription() const override;
    [[nodiscard]] std::optional<SessionDescription> remoteDescription() const override;
    QCoro::Task<void> addIceCandidate(IceCandidate candidate) override;

    std::shared_ptr<RtpSender> addTrack(std::shared_ptr<MediaStreamTrack> track,
                                        const QList<std::shared_ptr<MediaStream>> &streams) override;
    std::shared_ptr<RtpTransceiver> addTransceiver(MediaKind kind, TransceiverInit init) override;
    std::shared_ptr<RtpTransceiver> addTransceiver(std::shared_ptr<MediaStreamTrack> track, TransceiverInit init) override;
    void removeTrack(const std::shared_ptr<RtpSender> &sender) override;

    [[nodiscard]] QList<std::shared_ptr<RtpTransceiver>> transceivers() const override;
    [[nodiscard]] QList<std::shared_ptr<RtpSender>> senders() const override;
    [[nodiscard]] QList<std::shared_ptr<RtpReceiver>> receivers() const override;

    QCoro::Task<QList<RtcStatsReport>> stats() override;

    // These four getters return the last stored value and do not ask GStreamer, so they are cheap
    // but only as fresh as the latest update.
    [[nodiscard]] PeerConnectionState connectionState() const override { return _connectionState; }
    [[nodiscard]] IceConnectionState iceConnectionState() const override { return _iceConnectionState; }
    [[nodiscard]] IceGatheringState iceGatheringState() const override { return _iceGatheringState; }
    [[nodiscard]] SignalingState signalingState() const override { return _signalingState; }

    [[nodiscard]] async::Subscription listenIceCandidate(std::function<void(const IceCandidate &)> listener) override;
    [[nodiscard]] async::Subscription listenConnectionState(std::function<void(PeerConnectionState)> listener) override;
    [[nodiscard]] async::Subscription listenIceConnectionState(std::function<void(IceConnectionState)> listener) override;
    [[nodiscard]] async::Subscription listenTrack(std::function<void(const RtpTrackEvent &)> listener) override;

    QCoro::Task<void> close() override;

    [[nodiscard]] bool isClosed() const { return _closed; }

    void onLocalCandidate(int mlineIndex, const QString &candidate) override;
    // Carries no values, so the handler has to fetch the new states itself.
    void onStatesChanged() override;

private:
    void ensureOpen() const;
    // The action is given the GstPromise to pass on to GStreamer, and the reply comes back as a
    // future.
    [[nodiscard]] async::SharedFuture<PeerCore::Reply> call(const std::function<void(GstPromise *)> &action);
    // The caller picks the error kind, so one check can serve operations that fail in different
    // ways.
    [[nodiscard]] PeerCore::Reply checkedReply(const PeerCore::Reply &reply, MediaErrorKind failure) const;
    [[nodiscard]] std::shared_ptr<GstRtpTransceiver> newTransceiver(MediaKind kind, TransceiverDirection direction);
    [[nodiscard]] std::shared_ptr<GstRtpTransceiver> transceiverFor(const QString &mid) const;
    void applyOfferOptions(const OfferOptions &options);
    void adoptRemoteOffer(const QList<SdpSection> &sections);
    void completeNegotiation(const QList<SdpSection> &answer, bool localIsAnswer);
    void announceTracks(const QList<SdpSection> &remote);
    void refreshMids(const QList<SdpSection> &sections);
    [[nodiscard]] std::shared_ptr<MediaStream> stream(const QString &id);
    void release();

    // Members are destroyed in reverse order of declaration: the listener lists go first, then the
    // transceivers and the core, and the services last.
    const Services _services;
    // Each GstRtpSender holds this pointer too, so resetting it here does not destroy the core
    // while a sender is still around.
    std::shared_ptr<PeerCore> _core;
    QList<std::shared_ptr<GstRtpTransceiver>> _transceivers;
    QMap<QString, std::shared_ptr<MediaStream>> _streams;
    // The key is a bare address that serves as identity only: it keeps nothing alive, and a later
    // object may get the same address once the first is freed.
    std::map<const void *, async::Subscription> _playing; // remote audio tracks being played

    // In the WebRTC model an offer stays pending until its answer arrives, then both sides become
    // current. Empty means that no such description is set.
    std::optional<SessionDescription> _currentLocal;
    std::optional<SessionDescription> _pendingLocal;
    std::optional<SessionDescription> _currentRemote;
    std::optional<SessionDescription> _pendingRemote;
    QList<SdpSection> _localSections;
    QList<SdpSection> _remoteSections;

    PeerConnectionState _connectionState = PeerConnectionState::fresh;
    IceConnectionState _iceConnectionState = IceConnectionState::fresh;
    IceGatheringState _iceGatheringState = IceGatheringState::fresh;
    SignalingState _signalingState = SignalingState::stable;
    bool _closed = false;
    // Empty until a close has been stored here. The future is a shared one, so several callers can
    // wait for the same close.
    std::optional<async::SharedFuture<void>> _closing;

    async::ListenerList<const IceCandidate &> _candidateListeners{"media-peer-candidate-listener"};
    async::ListenerList<PeerConnectionState> _connectionListeners{"media-peer-connection-listener"};
    async::ListenerList<IceConnectionState> _iceListeners{"media-peer-ice-listener"};
    async::ListenerList<const RtpTrackEvent &> _trackListeners{"media-peer-track-listener"};
};

} // namespace webrtc::gst
