#pragma once

#include "platform/webrtc/gst/gst_ptr.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace webrtc::gst {

// What the far end reports of one source this connection sends (an RTCP report block about it).
struct ReceiverReport {
    double fractionLost = 0; // 0..1, since the far end's previous report
    // From the block's last-report time and delay; none before the far end has had a sender report.
    std::optional<double> roundTripSeconds;
};

// Reads the receiver reports webrtcbin's RTP sessions receive and gives each block about a source
// this connection sends to that source's listener, on the streaming thread that received it.
class ReceiverReports final {
public:
    using Listener = std::function<void(const ReceiverReport &)>;

    ReceiverReports() = default;
    ~ReceiverReports();
    ReceiverReports(const ReceiverReports &) = delete;
    ReceiverReports &operator=(const ReceiverReports &) = delete;

    // Any thread: the listener of a source (replacing any before it); none: the source's reports
    // are no longer read. A listener may be running while it is removed.
    void listen(uint32_t ssrc, std::shared_ptr<Listener> listener);

    // Hooks the RTP sessions of webrtcbin's rtpbin as they come; detach() unhooks them all.
    void attach(GstElement *webrtc);
    void detach();
    // webrtcbin's rtpbin once attached (none when it has none).
    [[nodiscard]] GstElement *rtpbin() const { return _rtpbin.get(); }

    // Reads one compound RTCP packet (public for the tests of its parsing).
    void read(GstBuffer *rtcp, int64_t nowRealUs) const;

private:
    static void onNewSenderSsrc(GstElement *rtpbin, guint session, guint ssrc, gpointer data);
    static void onReceivingRtcp(GObject *session, GstBuffer *buffer, gpointer data);
    void hookSession(GstElement *rtpbin, guint session);

    mutable std::mutex _mutex;
    std::map<uint32_t, std::shared_ptr<Listener>> _listeners;
    ElementPtr _rtpbin;
    std::map<guint, GObject *> _sessions; // referenced, hooked
};

} // namespace webrtc::gst
