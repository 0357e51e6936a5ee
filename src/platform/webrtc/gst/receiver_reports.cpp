/*
 * Finds the rtpbin inside webrtcbin, hooks its RTP sessions as senders appear, and turns incoming
 * RTCP report blocks into ReceiverReport values for the listener of each source. Control runs from
 * attach through onNewSenderSsrc to hookSession, then for each RTCP buffer through onReceivingRtcp
 * to read. One mutex guards the listeners, the rtpbin and the hooked sessions, and it is released
 * before signals are emitted or listeners called. The signal handlers hold a bare pointer to this
 * object, so detach has to run before it goes, which the destructor sees to.
 */
#include "platform/webrtc/gst/receiver_reports.h"

#include <gst/rtp/gstrtcpbuffer.h>

#include <cstring>

namespace webrtc::gst {

namespace {

// Seconds between 1900 (NTP's epoch) and 1970.
constexpr int64_t kNtpEpochOffsetSeconds = 2'208'988'800;

// The middle 32 bits of the NTP time of `realUs` (µs since 1970): 16.16 seconds, as a report
// block's last-report time is written.
uint32_t compactNtp(int64_t realUs)
{
    // Half a second after the start of 1970 the seconds are 2208988800 (0x83AA7E80) and the
    // fraction is 0x8000, which gives 0x7E808000. Keeping 16 bits of the seconds makes the result
    // wrap every 65536 seconds, so only differences between two such times mean anything.
    const uint64_t seconds = static_cast<uint64_t>(realUs / 1'000'000 + kNtpEpochOffsetSeconds);
    const uint64_t fraction = (static_cast<uint64_t>(realUs % 1'000'000) << 16) / 1'000'000;
    return static_cast<uint32_t>(((seconds & 0xffff) << 16) | (fraction & 0xffff));
}

// Looks at the direct children only and matches the factory's name, since an element's own name
// can be anything. The caller owns the reference returned; null means there is no rtpbin.
GstElement *rtpbinOf(GstElement *webrtc)
{
    GstIterator *children = gst_bin_iterate_elements(GST_BIN(webrtc));
    GstElement *found = nullptr;
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        if (factory && std::strcmp(GST_OBJECT_NAME(factory), "rtpbin") == 0) {
            // The iterator's value gives up its reference at the reset below, so the element needs
            // one of its own to outlive the loop.
            found = GST_ELEMENT(gst_object_ref(element));
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return found;
}

} // namespace

ReceiverReports::~ReceiverReports()
{
    detach();
}

void ReceiverReports::listen(uint32_t ssrc, std::shared_ptr<Listener> listener)
{
    const std::lock_guard lock(_mutex);
    if (listener) {
        _listeners[ssrc] = std::move(listener);
    } else {
        _listeners.erase(ssrc);
    }
}

void ReceiverReports::attach(GstElement *webrtc)
{
    const std::lock_guard lock(_mutex);
    _rtpbin.reset(rtpbinOf(webrtc));
    if (!_rtpbin) {
        return;
    }
    // A session exists once something is sent in it; the reports about it come after.
    g_signal_connect(_rtpbin.get(), "on-new-sender-ssrc", G_CALLBACK(onNewSenderSsrc), this);
}

// Takes the state out under the lock and does the signal work after releasing it. From then on
// hookSession finds no rtpbin and adds no session. A second call finds nothing left to undo.
void ReceiverReports::detach()
{
    std::map<guint, GObject *> sessions;
    ElementPtr rtpbin;
    {
        const std::lock_guard lock(_mutex);
        sessions = std::move(_sessions);
        _sessions.clear();
        rtpbin = std::move(_rtpbin);
    }
    if (rtpbin) {
        g_signal_handlers_disconnect_by_data(rtpbin.get(), this);
    }
    for (const auto &[id, session] : sessions) {
        g_signal_handlers_disconnect_by_data(session, this);
        g_object_unref(session);
    }
}

void ReceiverReports::onNewSenderSsrc(GstElement *rtpbin, guint session, guint, gpointer data)
{
    static_cast<ReceiverReports *>(data)->hookSession(rtpbin, session);
}

// Runs for each new sender source, so the same session id can come up many times. Hooking it once
// matters, because a second handler would deliver every report twice.
void ReceiverReports::hookSession(GstElement *rtpbin, guint id)
{
    {
        const std::lock_guard lock(_mutex);
        if (!_rtpbin || _sessions.contains(id)) {
            return;
        }
    }
    // The signal is emitted without the mutex, as rtpbin runs its own code to answer it. It
    // returns a reference, which _sessions keeps until detach.
    GObject *session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
    if (!session) {
        return;
    }
    const std::lock_guard lock(_mutex);
    // While the mutex was free, detach may have run or another thread may have hooked this
    // session, so both conditions are tested again.
    if (!_rtpbin || _sessions.contains(id)) {
        g_object_unref(session);
        return;
    }
    _sessions.emplace(id, session);
    g_signal_connect(session, "on-receiving-rtcp", G_CALLBACK(onReceivingRtcp), this);
}

void ReceiverReports::onReceivingRtcp(GObject *, GstBuffer *buffer, gpointer data)
{
    static_cast<const ReceiverReports *>(data)->read(buffer, g_get_real_time());
}

// The time is a parameter, in µs since 1970, so the round trip can be worked out for a chosen
// moment. A buffer that does not map as RTCP is ignored.
void ReceiverReports::read(GstBuffer *buffer, int64_t nowRealUs) const
{
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) {
        return;
    }
    // Pairs a report with its listener until the buffer is unmapped. The shared pointer keeps the
    // listener alive even if listen removes it meanwhile.
    struct Block {
        std::shared_ptr<Listener> listener;
        ReceiverReport report;
    };
    std::vector<Block> blocks;
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more; more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        // Report blocks come in sender reports as well as receiver reports; the other packets of
        // the compound are skipped.
        if (type != GST_RTCP_TYPE_SR && type != GST_RTCP_TYPE_RR) {
            continue;
        }
        const guint count = gst_rtcp_packet_get_rb_count(&packet);
        for (guint i = 0; i < count; ++i) {
            guint32 ssrc = 0;
            guint8 fractionLost = 0;
            gint32 packetsLost = 0;
            guint32 highestSequence = 0;
            guint32 jitter = 0;
            guint32 lastReport = 0;
            guint32 delay = 0;
            gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fractionLost, &packetsLost, &highestSequence, &jitter, &lastReport, &delay);
            std::shared_ptr<Listener> listener;
            {
                const std::lock_guard lock(_mutex);
                const auto it = _listeners.find(ssrc);
                if (it == _listeners.end()) {
                    continue;
                }
                listener = it->second;
            }
            ReceiverReport report;
            // The fraction is in 256ths: 64 means a quarter of the packets were lost.
            report.fractionLost = fractionLost / 256.0;
            if (lastReport != 0) {
                // Wraps like the clock it is read from: a difference of 16.16 seconds.
                const uint32_t roundTrip = compactNtp(nowRealUs) - lastReport - delay;
                // With now at 0x7E808000, a last report of 0x7E800000 and a delay of 0x4000, the
                // result is 0x4000, or 0.25 seconds. A slightly negative difference wraps to a
                // huge number, so this limit drops it together with anything of 60 seconds or
                // more.
                if (roundTrip < (60u << 16)) {
                    report.roundTripSeconds = roundTrip / 65536.0;
                }
            }
            blocks.push_back({std::move(listener), report});
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
    // Listeners run with the mutex free, so one may call listen itself without a deadlock.
    for (const Block &block : blocks) {
        (*block.listener)(block.report);
    }
}

} // namespace webrtc::gst
