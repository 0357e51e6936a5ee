#pragma once

#include "platform/webrtc/gst/sdp_sections.h"
#include "platform/webrtc/media_types.h"

#include <QList>

#include <cstdint>
#include <optional>

typedef struct _GstCaps GstCaps;

// The codecs this engine sends and receives (VP8 and H.264 video, Opus audio, where GStreamer has
// their elements), and how a negotiated codec is told to webrtcbin.
namespace webrtc::gst {

enum class CodecId { vp8, h264, opus };

struct EngineCodec {
    CodecId id;
    RtpCodecCapability capability;
    int defaultPayloadType;
};

// What the installed plug-ins can encode, packetise, depacketise and decode, in the order offered
// when no preferences are set.
[[nodiscard]] QList<EngineCodec> engineCodecs(MediaKind kind);
[[nodiscard]] std::optional<EngineCodec> engineCodec(const RtpCodecCapability &capability);

// One codec of a media section: the engine's codec under the payload type and parameters that the
// session gives it.
struct NegotiatedCodec {
    CodecId id;
    int payloadType = 0;
    int clockRate = 0;
    std::optional<int> channels;
    QString fmtp;
    friend bool operator==(const NegotiatedCodec &, const NegotiatedCodec &) = default;
};

// The engine's codec that an offered or answered codec is, if any.
[[nodiscard]] std::optional<NegotiatedCodec> negotiatedCodec(MediaKind kind, const SdpCodec &codec);
// The engine's codec under its own payload type, for an offer.
[[nodiscard]] NegotiatedCodec offeredCodec(const EngineCodec &codec);

// The codec preferences of a transceiver as webrtcbin takes them (a new reference).
[[nodiscard]] GstCaps *codecPreferenceCaps(MediaKind kind, const QList<NegotiatedCodec> &codecs, uint32_t ssrc);

} // namespace webrtc::gst
