#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace webrtc::gst {

// A received video's jitter-buffer latency, sized from what the buffer measures: three times the
// arrivals' jitter, and while lost packets are being asked for again (lately: within kHold), two
// retransmission round trips and a quarter more on top, so that a resent packet comes before its
// frame is due even when the first request or its answer was lost as well; never under kMinMs
// (reordering on a steady link) nor over kMaxMs. The buffer's round trip is an average that
// follows a longer one slowly (from 35 to 117 ms in 11 s when the way grew to 400 ms), so packets
// that still come too late while retransmitting double the latency at once. Over the network bed
// at 200 ms one way and 5 % loss the share went from 16-18 decoded frames a second of 31 (one
// round trip, no doubling) to 21 in the 10 s after the loss began, each rise of the latency a
// pause of its own. It rises at once and falls back by a quarter of the difference a look, but not
// while packets came too late lately. The buffer is looked at every kPeriod as its packets leave
// it, on its own streaming thread.
class VideoJitterLatency final {
public:
    struct Measured {
        int64_t jitterNs = 0;
        int64_t retransmissionTripNs = 0; // 0: none measured yet
        bool retransmitting = false;
        bool lateNow = false;    // packets came after their place was played, since the last look
        bool lateLately = false; // so within kHold
    };
    [[nodiscard]] static int nextLatencyMs(int latencyMs, const Measured &measured);

    static constexpr int kMinMs = 60;
    static constexpr int kMaxMs = 1000;
    static constexpr int64_t kPeriod = 500'000; // µs
    static constexpr int64_t kHold = 10'000'000; // µs

    // Follows `jitterBuffer` (an rtpjitterbuffer, set to kMinMs here) for as long as it exists.
    static void follow(GstElement *jitterBuffer);

private:
    struct Followed;
    static GstPadProbeReturn onPacket(GstPad *pad, GstPadProbeInfo *info, gpointer data);
};

} // namespace webrtc::gst
