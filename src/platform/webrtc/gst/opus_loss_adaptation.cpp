#include "platform/webrtc/gst/opus_loss_adaptation.h"

#include <algorithm>
#include <cmath>

namespace webrtc::gst {

namespace {

// The share of the way back to the reported loss each report takes when the loss falls.
constexpr double kFallShare = 0.25;
// More than this makes the encoder spend its bits on standing alone rather than on the sound.
constexpr int kMaxLossPercent = 30;

} // namespace

double OpusLossAdaptation::nextExpectedLoss(double expected, const ReceiverReport &report)
{
    const double reported = std::clamp(report.fractionLost, 0.0, 1.0);
    return reported >= expected ? reported : expected + (reported - expected) * kFallShare;
}

int OpusLossAdaptation::lossPercent(double expected)
{
    return std::clamp(static_cast<int>(std::lround(expected * 100)), 0, kMaxLossPercent);
}

OpusLossAdaptation::OpusLossAdaptation(GstElement *encoder) : _encoder(ref(encoder)) {}

void OpusLossAdaptation::onReport(const ReceiverReport &report)
{
    const std::lock_guard lock(_mutex);
    _expected = nextExpectedLoss(_expected, report);
    const int percent = lossPercent(_expected);
    if (percent != _applied) {
        _applied = percent;
        // Applied to the running encoder without restarting it.
        g_object_set(_encoder.get(), "packet-loss-percentage", percent, nullptr);
    }
}

} // namespace webrtc::gst
