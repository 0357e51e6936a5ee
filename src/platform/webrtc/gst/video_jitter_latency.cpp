#include "platform/webrtc/gst/video_jitter_latency.h"

#include "platform/webrtc/gst/gst_ptr.h"

#include <algorithm>

namespace webrtc::gst {

namespace {

constexpr int64_t kJitterFactor = 3;
// The room past the retransmissions' round trips: the buffer's wait before it asks and the
// resent packet's own jitter.
constexpr int64_t kTripMarginMs = 20;
// Smaller rises are left alone, and a fall takes at least this: each change shifts the
// picture's timing.
constexpr int kStepMs = 10;

} // namespace

// Owned by the probe (freed with it): the buffer's streaming thread alone uses it.
struct VideoJitterLatency::Followed {
    GstElement *buffer = nullptr; // the probed pad's element, which outlives the probe
    int latencyMs = kMinMs;
    uint64_t requests = 0;
    uint64_t late = 0;
    int64_t lookedAt = 0;    // µs of the monotonic clock
    int64_t lastRequest = 0; // µs; 0: none yet
    int64_t lastLate = 0;    // µs; 0: none yet
};

int VideoJitterLatency::nextLatencyMs(int latencyMs, const Measured &measured)
{
    int64_t wanted = kJitterFactor * std::max<int64_t>(0, measured.jitterNs) / 1'000'000;
    if (measured.retransmitting && measured.retransmissionTripNs > 0) {
        wanted += measured.retransmissionTripNs * 9 / 4 / 1'000'000 + kTripMarginMs;
    }
    if (measured.lateNow && measured.retransmitting) {
        wanted = std::max<int64_t>(wanted, int64_t{latencyMs} * 2);
    }
    if (measured.lateLately) {
        wanted = std::max<int64_t>(wanted, latencyMs);
    }
    const int target = static_cast<int>(std::clamp<int64_t>(wanted, kMinMs, kMaxMs));
    if (target >= latencyMs) {
        return target - latencyMs >= kStepMs ? target : latencyMs;
    }
    const int fall = latencyMs - target;
    return latencyMs - std::min(fall, std::max(fall / 4, kStepMs));
}

void VideoJitterLatency::follow(GstElement *jitterBuffer)
{
    g_object_set(jitterBuffer, "latency", static_cast<guint>(kMinMs), nullptr);
    const PadPtr pad(gst_element_get_static_pad(jitterBuffer, "src"));
    if (!pad) {
        return;
    }
    gst_pad_add_probe(pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onPacket,
                      new Followed{jitterBuffer}, [](gpointer data) { delete static_cast<Followed *>(data); });
}

GstPadProbeReturn VideoJitterLatency::onPacket(GstPad *, GstPadProbeInfo *, gpointer data)
{
    // The buffer pushes without holding its lock: its statistics and latency can be used here.
    auto *followed = static_cast<Followed *>(data);
    const int64_t now = g_get_monotonic_time();
    if (now - followed->lookedAt < kPeriod) {
        return GST_PAD_PROBE_OK;
    }
    followed->lookedAt = now;
    GstStructure *read = nullptr;
    g_object_get(followed->buffer, "stats", &read, nullptr);
    const StructurePtr stats(read);
    if (!stats) {
        return GST_PAD_PROBE_OK;
    }
    guint64 jitter = 0;
    guint64 trip = 0;
    guint64 requests = 0;
    guint64 late = 0;
    gst_structure_get_uint64(stats.get(), "num-late", &late);
    gst_structure_get_uint64(stats.get(), "avg-jitter", &jitter);
    gst_structure_get_uint64(stats.get(), "rtx-rtt", &trip);
    gst_structure_get_uint64(stats.get(), "rtx-count", &requests);
    if (requests > followed->requests) {
        followed->requests = requests;
        followed->lastRequest = now;
    }
    const bool lateNow = late > followed->late;
    if (lateNow) {
        followed->late = late;
        followed->lastLate = now;
    }
    const Measured measured{static_cast<int64_t>(std::min<guint64>(jitter, INT64_MAX)),
                            static_cast<int64_t>(std::min<guint64>(trip, INT64_MAX)),
                            followed->lastRequest > 0 && now - followed->lastRequest < kHold, lateNow,
                            followed->lastLate > 0 && now - followed->lastLate < kHold};
    const int latency = nextLatencyMs(followed->latencyMs, measured);
    if (latency != followed->latencyMs) {
        followed->latencyMs = latency;
        g_object_set(followed->buffer, "latency", static_cast<guint>(latency), nullptr);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace webrtc::gst
