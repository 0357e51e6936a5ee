/*
 * Each receiver report is turned into a new encoder bitrate by a pure step, next, whose result
 * onReport stores and passes on only when the bitrate differs. Reports are dropped until
 * setEncoder has given a setter and a positive maximum. One mutex guards setter, maximum and
 * state.
 */
#include "platform/webrtc/gst/video_bitrate_control.h"

#include <algorithm>
#include <cmath>

namespace webrtc::gst {

namespace {

constexpr double kHeavyLoss = 0.10;
constexpr double kCleanLoss = 0.02;
constexpr double kRaise = 1.05;
constexpr double kQueueingCut = 0.85;
// A round trip this much longer than the shortest (in share and in seconds) is a queue growing.
constexpr double kGrownTripShare = 1.5;
constexpr double kGrownTripSeconds = 0.05;
constexpr int kFloorShare = 8;

} // namespace

VideoBitrateControl::State VideoBitrateControl::next(const State &state, const ReceiverReport &report, int maxBitrate)
{
    State after = state;
    const double lost = std::clamp(report.fractionLost, 0.0, 1.0);
    bool grown = false;
    if (report.roundTripSeconds) {
        const double trip = *report.roundTripSeconds;
        // Judged against the shortest trip before this report: with 0.1 s, above 0.2 s counts as
        // grown. A first trip never does.
        grown = state.shortestTrip > 0 && trip > state.shortestTrip * kGrownTripShare + kGrownTripSeconds;
        after.shortestTrip = state.shortestTrip > 0 ? std::min(state.shortestTrip, trip) : trip;
    }
    double bitrate = state.bitrate > 0 ? state.bitrate : maxBitrate;
    if (lost > kHeavyLoss) {
        // At 20 % lost, 1,000,000 becomes 900,000.
        bitrate *= 1 - lost / 2;
    } else if (grown) {
        bitrate *= kQueueingCut;
    } else if (lost < kCleanLoss) {
        // Loss from 2 % to 10 % without a grown trip reaches no branch, so the bitrate holds.
        bitrate *= kRaise;
    }
    after.bitrate = std::clamp(static_cast<int>(std::lround(bitrate)), maxBitrate / kFloorShare, maxBitrate);
    return after;
}

void VideoBitrateControl::setEncoder(std::function<void(int)> setBitrate, int maxBitrate)
{
    const std::lock_guard lock(_mutex);
    _setBitrate = std::move(setBitrate);
    _maxBitrate = maxBitrate;
    // The shortest trip carries over to the new encoder.
    _state.bitrate = maxBitrate;
}

void VideoBitrateControl::onReport(const ReceiverReport &report)
{
    const std::lock_guard lock(_mutex);
    if (!_setBitrate || _maxBitrate <= 0) {
        return;
    }
    const State after = next(_state, report, _maxBitrate);
    const bool changed = after.bitrate != _state.bitrate;
    _state = after;
    if (changed) {
        // Called under the non-recursive mutex: the setter must not call back into this object.
        _setBitrate(after.bitrate);
    }
}

} // namespace webrtc::gst
