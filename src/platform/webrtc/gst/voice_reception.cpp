/*
 * Takes Opus packets out of webrtcbin's receiving path before they reach a source's own chain, and
 * lets the others pass. Signal handlers find each rtpssrcdemux as it is added and put a probe on
 * its sink pad; packets then run through onPackets to take, which looks the source up by SSRC and
 * hands them to its VoiceReceiver. A source is decided once, by take after its first packet or by
 * bind when its track is known, whichever comes first. `_mutex` guards the source table and the
 * payload type answers, and is released before webrtcbin is asked or a receiver is called.
 */
#include "platform/webrtc/gst/voice_reception.h"

#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/gst/voice_receiver.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <cstring>

namespace webrtc::gst {

// Owned by the pad probe and deleted with it. Its strong reference keeps the reception alive while
// the probe is installed, where the signal handlers hold only weak ones.
struct VoiceReception::Probe {
    std::shared_ptr<VoiceReception> reception;
    GstElement *rtpbin; // the demultiplexer's parent, which outlives its pads
};

std::shared_ptr<VoiceReception> VoiceReception::create(GstElement *webrtc)
{
    auto library = OpusDecoder::loadLibrary();
    if (!library) {
        return nullptr;
    }
    auto reception = std::make_shared<VoiceReception>(std::move(library));
    // The signal also reports elements added to bins nested inside webrtcbin. The handler has a
    // weak pointer of its own, deleted by the closure's destroy function when the handler goes.
    g_signal_connect_data(
        webrtc, "deep-element-added", G_CALLBACK(onElementAdded), new std::weak_ptr<VoiceReception>(reception),
        [](gpointer data, GClosure *) { delete static_cast<std::weak_ptr<VoiceReception> *>(data); }, GConnectFlags{});
    return reception;
}

VoiceReception::VoiceReception(std::shared_ptr<const OpusDecoder::Library> library) : _library(std::move(library)) {}

void VoiceReception::onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "rtpssrcdemux") != 0) {
        return;
    }
    if (const auto reception = static_cast<std::weak_ptr<VoiceReception> *>(data)->lock()) {
        reception->watch(element);
    }
}

void VoiceReception::watch(GstElement *demux)
{
    GstObject *parent = gst_object_get_parent(GST_OBJECT(demux));
    if (!parent) {
        return;
    }
    auto *rtpbin = GST_ELEMENT(parent);
    // Every session's demultiplexer has the same parent: it is told of each new source once.
    if (!g_object_get_data(G_OBJECT(rtpbin), "vantrel-voice-reception")) {
        g_object_set_data(G_OBJECT(rtpbin), "vantrel-voice-reception", GINT_TO_POINTER(1));
        g_signal_connect_data(
            rtpbin, "new-jitterbuffer", G_CALLBACK(onNewJitterBuffer), new std::weak_ptr<VoiceReception>(weak_from_this()),
            [](gpointer data, GClosure *) { delete static_cast<std::weak_ptr<VoiceReception> *>(data); }, GConnectFlags{});
    }
    const PadPtr sink(gst_element_get_static_pad(demux, "sink"));
    gst_pad_add_probe(sink.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onPackets,
                      new Probe{shared_from_this(), rtpbin}, [](gpointer data) { delete static_cast<Probe *>(data); });
    gst_object_unref(parent);
}

void VoiceReception::onNewJitterBuffer(GstElement *, GstElement *jitterBuffer, guint session, guint ssrc, gpointer data)
{
    const auto reception = static_cast<std::weak_ptr<VoiceReception> *>(data)->lock();
    if (!reception) {
        return;
    }
    const std::lock_guard lock(reception->_mutex);
    // At the bound a new source gets no entry, so take lets its packets through to the chain.
    if (reception->_sources.size() >= kMaxSources && !reception->_sources.contains(ssrc)) {
        return;
    }
    Source &source = reception->_sources[ssrc];
    source.session = session;
    if (source.jitterBuffer) {
        gst_object_unref(source.jitterBuffer);
    }
    source.jitterBuffer = GST_ELEMENT(gst_object_ref(jitterBuffer));
}

GstPadProbeReturn VoiceReception::onPackets(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const auto *probe = static_cast<Probe *>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        return probe->reception->take(probe->rtpbin, GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
    GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    if (!list) {
        return GST_PAD_PROBE_OK;
    }
    bool anyTaken = false;
    const guint length = gst_buffer_list_length(list);
    for (guint i = 0; i < length && !anyTaken; ++i) {
        anyTaken = probe->reception->take(probe->rtpbin, gst_buffer_list_get(list, i));
        if (anyTaken) {
            // The rest of the list is looked at once it is ours to change.
            list = gst_buffer_list_make_writable(list);
            // Making the list writable consumes the old reference and may return a copy, so the
            // probe's data must point to the result.
            GST_PAD_PROBE_INFO_DATA(info) = list;
            gst_buffer_list_remove(list, i, 1);
            // After a removal the next packet slides into the same place, so the index moves on
            // only past packets that stay. With voice at 1 and 3 of five: 1 is removed, the old 2
            // stays, the old 3 is found at 2 and removed, and the old 4 is looked at there.
            for (guint j = i; j < gst_buffer_list_length(list);) {
                if (probe->reception->take(probe->rtpbin, gst_buffer_list_get(list, j))) {
                    gst_buffer_list_remove(list, j, 1);
                } else {
                    ++j;
                }
            }
        }
    }
    return anyTaken && gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

bool VoiceReception::take(GstElement *rtpbin, GstBuffer *buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        return false;
    }
    const guint32 ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    const guint8 payloadType = gst_rtp_buffer_get_payload_type(&rtp);
    std::shared_ptr<VoiceReceiver> receiver;
    {
        std::unique_lock lock(_mutex);
        const auto found = _sources.find(ssrc);
        // A source's first packet (which makes its chain) and sources beyond the bound go on.
        if (found != _sources.end() && !found->second.decided) {
            const guint session = found->second.session;
            // Asked without the lock: webrtcbin answers under its own, which it may hold while
            // it adds a pad (and so binds a source here).
            lock.unlock();
            const bool voice = isVoice(rtpbin, session, payloadType);
            std::unique_ptr<VoiceReceiver> made = voice ? VoiceReceiver::create(_library) : nullptr;
            lock.lock();
            // Looked up anew, as the table may have changed while unlocked. If bind decided the
            // source meanwhile, its receiver stands and the one made here is discarded.
            Source &source = _sources[ssrc];
            if (!source.decided) {
                decide(source, std::move(made));
            }
        }
        const auto held = _sources.find(ssrc);
        if (held != _sources.end()) {
            receiver = held->second.receiver;
        }
    }
    // The receiver may decode within this call, so it runs after the table's lock is released,
    // kept alive by the local pointer. The clock's microseconds become nanoseconds.
    if (receiver) {
        receiver->receive(gst_rtp_buffer_get_seq(&rtp),
                          {static_cast<const uint8_t *>(gst_rtp_buffer_get_payload(&rtp)), gst_rtp_buffer_get_payload_len(&rtp)},
                          g_get_monotonic_time() * 1000);
    }
    gst_rtp_buffer_unmap(&rtp);
    // True also when the receiver had no use for the packet: the chain gets nothing more of a
    // source that is taken.
    return receiver != nullptr;
}

bool VoiceReception::isVoice(GstElement *rtpbin, guint session, guint8 payloadType)
{
    // An RTP payload type has seven bits, so the session sits clear above it: session 1 with type
    // 111 gives 256 + 111 = 367.
    const guint key = session << 8 | payloadType;
    {
        const std::lock_guard lock(_mutex);
        const auto known = _voicePayloads.find(key);
        if (known != _voicePayloads.end()) {
            return known->second;
        }
    }
    // What the connection negotiated for the payload type, as the chain's jitter buffer asks it.
    GstCaps *caps = nullptr;
    g_signal_emit_by_name(rtpbin, "request-pt-map", session, static_cast<guint>(payloadType), &caps);
    bool voice = false;
    if (caps) {
        const GstStructure *structure = gst_caps_is_empty(caps) ? nullptr : gst_caps_get_structure(caps, 0);
        const char *encoding = structure ? gst_structure_get_string(structure, "encoding-name") : nullptr;
        voice = encoding && g_ascii_strcasecmp(encoding, "OPUS") == 0;
        gst_caps_unref(caps);
    }
    const std::lock_guard lock(_mutex);
    // A no is kept as well, also when it came from missing caps, so later packets of the pair do
    // not emit the signal again.
    _voicePayloads[key] = voice;
    return voice;
}

bool VoiceReception::bind(guint32 ssrc, std::shared_ptr<ReceiveSlot> slot)
{
    std::shared_ptr<VoiceReceiver> receiver;
    {
        const std::lock_guard lock(_mutex);
        if (_sources.size() >= kMaxSources && !_sources.contains(ssrc)) {
            return false;
        }
        Source &source = _sources[ssrc];
        // The track can be known before a second packet has come. The codec is not looked at here,
        // so the caller must bind only Opus sources.
        if (!source.decided) {
            decide(source, VoiceReceiver::create(_library));
        }
        if (!source.receiver) {
            return false;
        }
        receiver = source.receiver;
    }
    // Outside the lock, because binding decodes the packets that waited.
    receiver->bind(std::move(slot));
    return true;
}

void VoiceReception::decide(Source &source, std::shared_ptr<VoiceReceiver> receiver)
{
    // Set without a receiver too: such a source stays with the chain and is not asked about again.
    source.decided = true;
    source.receiver = std::move(receiver);
    if (source.receiver && source.jitterBuffer) {
        // The chain gets no more packets: it must not ask the sender for them.
        g_object_set(source.jitterBuffer, "do-retransmission", FALSE, nullptr);
    }
}

VoiceReception::~VoiceReception()
{
    clear();
}

void VoiceReception::clear()
{
    const std::lock_guard lock(_mutex);
    for (auto &[ssrc, source] : _sources) {
        if (source.jitterBuffer) {
            gst_object_unref(source.jitterBuffer);
        }
    }
    _sources.clear();
}

} // namespace webrtc::gst
