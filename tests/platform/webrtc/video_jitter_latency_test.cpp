// A received video's jitter-buffer latency, report after report, from what the buffer measures.

#include "platform/webrtc/gst/video_jitter_latency.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using webrtc::gst::VideoJitterLatency;

TEST(VideoJitterLatency, FollowsTheJitterAndWhileRetransmittingTheRoundTrip)
{
    constexpr int64_t ms = 1'000'000;
    struct Step {
        const char *what;
        VideoJitterLatency::Measured measured;
        int latencyMs;
    };
    const std::vector<Step> steps{
        {"a steady link", {2 * ms, 1 * ms, true}, 60},
        {"jitter of 40 ms", {40 * ms, 0, false}, 120},
        {"a few ms more", {42 * ms, 0, false}, 120},
        // 200 ms one way: a resent packet comes 400 ms after it was asked for, and room for a
        // second request.
        {"retransmitting over a long round trip", {10 * ms, 400 * ms, true}, 950},
        {"no longer retransmitting", {10 * ms, 400 * ms, false}, 728},
        {"requests again", {10 * ms, 400 * ms, true}, 950},
        {"quiet", {0, 400 * ms, false}, 728},
        {"quiet", {0, 400 * ms, false}, 561},
        {"quiet", {0, 400 * ms, false}, 436},
        {"a round trip beyond all bounds", {0, 5000 * ms, true}, 1000},
        {"falls by at least 10 ms, down to the floor", {0, 0, false}, 765},
        {"quiet", {0, 0, false}, 589},
        // The round trip measured lags a longer one: packets still too late double the latency,
        // and hold it while they came lately.
        {"too late while retransmitting", {0, 40 * ms, true, true, true}, 1000},
        {"held while too late lately", {0, 40 * ms, true, false, true}, 1000},
        {"too late without retransmitting: held only", {0, 0, false, true, true}, 1000},
        {"no longer late", {0, 40 * ms, true, false, false}, 778},
        {"too late again", {0, 40 * ms, true, true, true}, 1000},
    };
    int latency = VideoJitterLatency::kMinMs;
    for (const Step &step : steps) {
        latency = VideoJitterLatency::nextLatencyMs(latency, step.measured);
        EXPECT_EQ(latency, step.latencyMs) << step.what;
    }
    EXPECT_EQ(VideoJitterLatency::nextLatencyMs(100, {0, 40 * ms, true, true, true}), 200);
    for (int report = 0; report < 30; ++report) {
        latency = VideoJitterLatency::nextLatencyMs(latency, {});
    }
    EXPECT_EQ(latency, VideoJitterLatency::kMinMs);
}

} // namespace
