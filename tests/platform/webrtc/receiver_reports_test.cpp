// The far end's receiver reports as the sender reads them: RTCP written by GStreamer's own RTCP
// writer, read for the blocks about the connection's sources, the loss the voice encoder is told
// from them, and the bitrate a video sender takes from them.

#include "platform/webrtc/gst/opus_loss_adaptation.h"
#include "platform/webrtc/gst/receiver_reports.h"
#include "platform/webrtc/gst/video_bitrate_control.h"

#include <gst/rtp/gstrtcpbuffer.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using webrtc::gst::OpusLossAdaptation;
using webrtc::gst::ReceiverReport;
using webrtc::gst::ReceiverReports;
using webrtc::gst::VideoBitrateControl;

struct Block {
    guint32 ssrc;
    guint8 fractionLost;
    guint32 lastReport;
    guint32 delay;
};

// One compound packet: a receiver report with `blocks`, then a goodbye that carries none.
GstBuffer *receiverReport(const std::vector<Block> &blocks)
{
    GstBuffer *buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
    gst_rtcp_packet_rr_set_ssrc(&packet, 0xfeed);
    for (const Block &block : blocks)
        gst_rtcp_packet_add_rb(&packet, block.ssrc, block.fractionLost, 3, 1000, 20, block.lastReport, block.delay);
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_BYE, &packet);
    gst_rtcp_packet_bye_add_ssrc(&packet, 0xfeed);
    gst_rtcp_buffer_unmap(&rtcp);
    return buffer;
}

// The compact NTP time (16.16 s) of `realUs`, as the far end copies it from a sender report.
guint32 compactNtp(gint64 realUs)
{
    const guint64 seconds = guint64(realUs / 1000000) + 2208988800ULL;
    return guint32(((seconds & 0xffff) << 16) | ((guint64(realUs % 1000000) << 16) / 1000000));
}

TEST(ReceiverReports, EachBlockAboutAListenedSourceReachesItsListener)
{
    gst_init(nullptr, nullptr);
    ReceiverReports reports;
    std::vector<ReceiverReport> heard;
    reports.listen(0xa1, std::make_shared<ReceiverReports::Listener>([&](const ReceiverReport &report) { heard.push_back(report); }));
    const gint64 now = 1'800'000'000'000'000;
    // Our sender report left 300 ms ago and the far end held it 50 ms: 250 ms round trip.
    GstBuffer *buffer = receiverReport({{0xa1, 64, compactNtp(now - 300'000), 50 * 65536 / 1000}, {0xb2, 128, 0, 0}});
    reports.read(buffer, now);
    ASSERT_EQ(heard.size(), 1u) << "the block about another source is left out";
    EXPECT_DOUBLE_EQ(heard[0].fractionLost, 0.25);
    ASSERT_TRUE(heard[0].roundTripSeconds.has_value());
    EXPECT_NEAR(*heard[0].roundTripSeconds, 0.25, 0.002);

    // Before the far end has had a sender report there is no round trip; a source no longer
    // listened to gets nothing.
    heard.clear();
    GstBuffer *early = receiverReport({{0xa1, 0, 0, 0}});
    reports.read(early, now);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].roundTripSeconds.has_value());
    reports.listen(0xa1, nullptr);
    reports.read(early, now);
    EXPECT_EQ(heard.size(), 1u);
    gst_buffer_unref(early);
    gst_buffer_unref(buffer);
}

TEST(ReceiverReports, TheVoiceEncoderExpectsLossAtOnceAndForgetsItSlowly)
{
    struct Step {
        double reported;
        int percent;
    };
    // 20 % lost, then clean reports: down a quarter of the way each time; a burst above what is
    // expected is taken at once; more than 30 % is told as 30 %.
    const std::vector<Step> steps{{0.2, 20}, {0.0, 15}, {0.0, 11}, {0.0, 8}, {0.1, 10}, {0.6, 30}, {0.0, 30}, {0.0, 30}, {0.0, 25}};
    double expected = 0;
    for (const Step &step : steps) {
        expected = OpusLossAdaptation::nextExpectedLoss(expected, ReceiverReport{step.reported, std::nullopt});
        EXPECT_EQ(OpusLossAdaptation::lossPercent(expected), step.percent) << "after a report of " << step.reported;
    }
}

TEST(ReceiverReports, AVideoSenderSlowsDownOnLossOrAGrowingRoundTripAndComesBackSlowly)
{
    struct Step {
        double lost;
        std::optional<double> trip;
        int bitrate;
    };
    constexpr int kMax = 2'000'000;
    // Clean at the top stays there; 30 % lost: down by 15 %; 5 % lost: held; a round trip of
    // 0.4 s after a shortest of 0.1 s: down by 15 %; clean again: up by 5 % a report; heavy loss
    // over and over: never under an eighth.
    const std::vector<Step> steps{
        {0.0, 0.1, 2'000'000}, {0.3, 0.1, 1'700'000}, {0.05, 0.12, 1'700'000}, {0.0, 0.4, 1'445'000},
        {0.0, 0.1, 1'517'250}, {0.0, 0.1, 1'593'113}, {0.9, 0.1, 876'212},     {0.9, 0.1, 481'917},
        {0.9, 0.1, 265'054},   {0.9, std::nullopt, 250'000},
    };
    VideoBitrateControl::State state;
    for (const Step &step : steps) {
        state = VideoBitrateControl::next(state, ReceiverReport{step.lost, step.trip}, kMax);
        EXPECT_EQ(state.bitrate, step.bitrate) << "after " << step.lost << " lost";
    }

    // The encoder is told only of changes, and nothing once it has gone.
    VideoBitrateControl control;
    std::vector<int> told;
    control.setEncoder([&](int bitrate) { told.push_back(bitrate); }, kMax);
    control.onReport(ReceiverReport{0.0, 0.1});
    control.onReport(ReceiverReport{0.5, 0.1});
    control.onReport(ReceiverReport{0.05, 0.1});
    control.setEncoder({}, 0);
    control.onReport(ReceiverReport{0.5, 0.1});
    EXPECT_EQ(told, std::vector<int>{1'500'000});
}

} // namespace
