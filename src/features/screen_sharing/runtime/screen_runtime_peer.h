#pragma once

#include "core/screen_sharing/key_envelope.h"
#include "features/screen_sharing/domain/screen_diagnostic_event.h"
#include "features/screen_sharing/domain/screen_share_models.h"
#include "features/screen_sharing/domain/screen_video_codec.h"
#include "features/screen_sharing/domain/screen_video_progress.h"
#include "features/screen_sharing/runtime/screen_media_peer_stats.h"
#include "platform/webrtc/media_types.h"
#include "shared/json/json_fwd.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace webrtc {
class MediaStream;
}
class ScreenCaptureSessionPort;

// One media edge of a share as a runtime drives it: the publisher's connection towards a viewer
// (or the first hop), or a viewer's receiving connection. The in-process peers of the media
// engine are one kind; tests script others.
class ScreenRuntimePeer {
public:
    using ConnectionState = webrtc::PeerConnectionState;
    // Remote ICE of one offer generation of one peer.
    struct InboundIceOwner {
        const void *peer = nullptr;
        std::int64_t offerGeneration = 0;
        friend bool operator==(const InboundIceOwner &, const InboundIceOwner &) = default;
    };

    virtual ~ScreenRuntimePeer() = default;

    // Creates, rewrites and sends one local offer.
    virtual QCoro::Task<void> offer() = 0;
    // Applies a remote "offer", "answer" or "ice"; a failure reaches only this call.
    virtual QCoro::Task<void> signal(QString kind, Json payload) = 0;
    // Applies remote ICE outside the signal chain for `owner`.
    virtual QCoro::Task<void> applyInboundIce(Json payload, InboundIceOwner owner, std::function<bool()> isCurrent = {}) = 0;
    [[nodiscard]] virtual std::optional<InboundIceOwner> inboundIceOwner() const = 0;
    virtual void invalidateInboundIceForOffer() = 0;
    // The peer keeps its own copy of the key.
    virtual QCoro::Task<void> replaceKey(std::span<const std::uint8_t> key) = 0;
    virtual QCoro::Task<void> setSourceBitrate(std::optional<std::int64_t> payloadLimit) = 0;
    // Once; later calls get the same completion.
    virtual QCoro::Task<void> close() = 0;

    virtual QCoro::Task<ScreenVideoProgress> videoProgress() = 0;
    virtual QCoro::Task<std::int64_t> decodedFrameCount() = 0;
    [[nodiscard]] virtual bool ownsLiveVideoStream(const std::shared_ptr<webrtc::MediaStream> &stream) const = 0;
    virtual QCoro::Task<ScreenPeerDiagnosticSnapshot> diagnosticSnapshot() = 0;

    [[nodiscard]] virtual bool isClosed() const = 0;
    [[nodiscard]] virtual ConnectionState connectionState() const = 0;
};

// What a runtime asks of a new peer.
struct ScreenPeerOpenRequest {
    QList<ScreenIceServer> iceServers;
    // A copy for the opening; wiped with the request.
    ScreenMediaKey key;
    std::function<void(const QString &code)> cleanupFailure;
    // The publishing device: the key's salt and the frames' owner on both sides.
    QString sourceDeviceId;
    QString shareId;
    std::function<QCoro::Task<void>(QString kind, Json payload)> sendSignal;
    ScreenVideoCodec videoCodec = ScreenVideoCodec::vp8;
    // The publisher's capture; none for a receiving peer.
    std::shared_ptr<ScreenCaptureSessionPort> capture;
    std::function<void(const ScreenDiagnosticEvent &)> onDiagnostic;
    std::function<void()> onFrameRejected;
    std::function<void(ScreenRuntimePeer &)> onOwnedIceConnected;
    std::function<void(ScreenRuntimePeer &, ScreenRuntimePeer::ConnectionState)> onOwnedState;
    std::function<void(const std::shared_ptr<webrtc::MediaStream> &)> onStream;
};

using ScreenPeerOpener = std::function<QCoro::Task<std::shared_ptr<ScreenRuntimePeer>>(ScreenPeerOpenRequest request)>;
