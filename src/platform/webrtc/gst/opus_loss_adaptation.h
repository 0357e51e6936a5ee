#pragma once

#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/gst/receiver_reports.h"

#include <mutex>

namespace webrtc::gst {

// What a voice sender's Opus encoder is told of the loss the far end reports: the share of
// packets to expect lost, which makes it code each packet to stand more on its own. In-band
// forward error correction stays off: over the network bed at 20 % loss the far end heard the
// tone in 94.5-97 % of the frames with it and in all of them without it.
class OpusLossAdaptation final {
public:
    // The expected loss (0..1) after a report: it rises at once with the reported loss and falls
    // back by a share of the difference each report, so that a burst is not forgotten by the
    // next clean report.
    [[nodiscard]] static double nextExpectedLoss(double expected, const ReceiverReport &report);
    // The encoder's percentage for an expected loss.
    [[nodiscard]] static int lossPercent(double expected);

    explicit OpusLossAdaptation(GstElement *encoder);
    // On the streaming thread that received the report.
    void onReport(const ReceiverReport &report);

private:
    const ElementPtr _encoder;
    std::mutex _mutex;
    double _expected = 0;
    int _applied = 0;
};

} // namespace webrtc::gst
