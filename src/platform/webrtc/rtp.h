#pragma once

#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/media_types.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace webrtc {

// What one peer connection sends of one track.
class RtpSender {
public:
    virtual ~RtpSender() = default;

    [[nodiscard]] virtual QString id() const = 0;
    [[nodiscard]] virtual MediaKind kind() const = 0;
    // None once replaced by none: nothing is sent until another track of the same kind comes.
    [[nodiscard]] virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
    // Fails with invalidModification for a track of the other kind, invalidState once closed.
    virtual QCoro::Task<void> replaceTrack(std::shared_ptr<MediaStreamTrack> track) = 0;

    // One encoding; its limits apply to the encoder at once, also mid-call.
    [[nodiscard]] virtual RtpParameters parameters() const = 0;
    // Fails with invalidModification when the number of encodings changes, invalidArgument for a
    // negative or non-finite value, a scale below 1 or a frame rate below 1.
    virtual QCoro::Task<void> setParameters(RtpParameters parameters) = 0;
};

// What one peer connection receives on one media section.
class RtpReceiver {
public:
    virtual ~RtpReceiver() = default;

    [[nodiscard]] virtual QString id() const = 0;
    [[nodiscard]] virtual MediaKind kind() const = 0;
    // The remote track of the section; it exists from the remote description on and delivers
    // media once the first packets arrive.
    [[nodiscard]] virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
};

class RtpTransceiver {
public:
    virtual ~RtpTransceiver() = default;

    [[nodiscard]] virtual MediaKind kind() const = 0;
    // The media section's id once negotiated.
    [[nodiscard]] virtual std::optional<QString> mid() const = 0;
    [[nodiscard]] virtual TransceiverDirection direction() const = 0;
    virtual void setDirection(TransceiverDirection direction) = 0;
    // The direction of the last completed negotiation.
    [[nodiscard]] virtual std::optional<TransceiverDirection> currentDirection() const = 0;
    [[nodiscard]] virtual std::shared_ptr<RtpSender> sender() const = 0;
    [[nodiscard]] virtual std::shared_ptr<RtpReceiver> receiver() const = 0;
    // The codecs to offer or accept, in order of preference; taken from the engine's capabilities
    // of this kind (an empty list restores them all). Fails with invalidModification for a codec
    // the engine does not have.
    virtual void setCodecPreferences(const QList<RtpCodecCapability> &codecs) = 0;
};

// A remote track that a remote description announced (its section sends), with the receiver,
// the transceiver and the streams the description puts it in; its media follows once packets
// arrive.
struct RtpTrackEvent {
    std::shared_ptr<MediaStreamTrack> track;
    std::shared_ptr<RtpReceiver> receiver;
    std::shared_ptr<RtpTransceiver> transceiver;
    QList<std::shared_ptr<MediaStream>> streams;
};

} // namespace webrtc
