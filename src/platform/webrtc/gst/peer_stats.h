#pragma once

#include "platform/webrtc/media_types.h"

#include <QMap>
#include <QSet>

#include <cstdint>

typedef struct _GstStructure GstStructure;
typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;

namespace webrtc::gst {

// What the engine counts itself and webrtcbin's statistics leave out.
struct StatsContext {
    struct Stream {
        MediaKind kind = MediaKind::video;
        bool outbound = false;
        uint64_t frames = 0; // encoded (outbound) or decoded (inbound)
        uint64_t framesSent = 0;
    };
    QMap<uint32_t, Stream> streams; // by synchronisation source
    // Retransmission streams (the second source of an "a=ssrc-group:FID"): webrtcbin reports them
    // as RTP streams of their own, which WebRTC's statistics count within their primary stream.
    QSet<uint32_t> repairStreams;
    QString dtlsState;
};

// webrtcbin's statistics as WebRTC names them: report types, camelCase values, and the values
// callers read that webrtcbin does not give (frames decoded, encoded and sent, the DTLS state,
// the selected pair and its round-trip time).
[[nodiscard]] QList<RtcStatsReport> statsReports(const GstStructure *reply, const StatsContext &context);

// The DTLS state of the transceiver's transport ("new", "connecting", "connected", "closed",
// "failed"), empty when it has none yet.
[[nodiscard]] QString dtlsStateText(GstWebRTCRTPTransceiver *transceiver);

} // namespace webrtc::gst
