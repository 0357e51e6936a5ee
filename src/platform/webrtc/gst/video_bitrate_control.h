#pragma once

#include "platform/webrtc/gst/receiver_reports.h"

#include <functional>
#include <mutex>

namespace webrtc::gst {

// A video sender's bitrate from the far end's receiver reports: lowered at once on loss (more
// than 10 % lost: by half the share lost) or on a round trip grown well past the shortest seen (a
// queue filling on the way), raised again by 5 % a report while the reports are clean (under 2 %
// lost), never above the encoding's bitrate nor below an eighth of it.
class VideoBitrateControl final {
public:
    struct State {
        int bitrate = 0;            // bit/s
        double shortestTrip = 0;    // s; 0: none seen yet
        friend bool operator==(const State &, const State &) = default;
    };
    [[nodiscard]] static State next(const State &state, const ReceiverReport &report, int maxBitrate);

    // The encoder the bitrate goes to and the encoding's bitrate; starts from it (none: reports
    // are only followed).
    void setEncoder(std::function<void(int bitrate)> setBitrate, int maxBitrate);
    // On the streaming thread that received the report.
    void onReport(const ReceiverReport &report);

private:
    std::mutex _mutex;
    std::function<void(int)> _setBitrate;
    int _maxBitrate = 0;
    State _state;
};

} // namespace webrtc::gst
