#include "platform/webrtc/gst/peer_core.h"

#include "base/log/safe_debug_log.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/ice_text.h"
#include "platform/webrtc/gst/media_branches.h"
#include "platform/webrtc/gst/video_jitter_latency.h"
#include "platform/webrtc/gst/voice_reception.h"
#include "platform/webrtc/media_error.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

namespace webrtc::gst {

namespace {

// The jitter buffers' latency at the start: enough for reordering on a steady link; a video's
// then follows what its buffer measures (VideoJitterLatency).
constexpr guint kJitterLatencyMs = VideoJitterLatency::kMinMs;
// A voice's is short: the packets after a lost one are held back until it is given up, and the
// playout's queue runs dry if that takes longer than it holds; a packet later than this is
// concealed instead. Over the network bed 20 ms heard more than 60 ms at 20 % loss (72-95 % of
// the frames against 66-88 %) and with 150 ms ± 50 ms and 10 % loss (91 % against 79 %), as
// much with the jitter alone (99 %), and more than a latency following the measured jitter
// (70-90 ms there: 94-95 %).
constexpr guint kVoiceJitterLatencyMs = 20;
// The bits per second a video receiver's reports and a sender's each may take: a few percent of
// a share's.
constexpr gint kVideoReportBandwidth = 32000;

struct PromiseContext {
    std::weak_ptr<PeerCore> core;
    std::shared_ptr<UiPoster> poster;
    uint64_t id;
};

void deletePromiseContext(gpointer data)
{
    delete static_cast<PromiseContext *>(data);
}

// The ICE agent's keepalives on the selected pair become checks the peer must answer (by default
// they are indications, which nothing answers): a path that stopped carrying anything ends as a
// failed connection instead of staying connected for ever, and the peer's own consent to our
// traffic is refreshed by them.
void requireAnsweredKeepalives(GstElement *webrtc)
{
    GObject *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    GObject *agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck"))
        g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    if (agent)
        g_object_unref(agent);
    g_object_unref(ice);
}

} // namespace

std::shared_ptr<PeerCore> PeerCore::create(const PeerConnectionConfiguration &configuration, std::shared_ptr<UiPoster> poster,
                                           std::weak_ptr<PeerEvents> events)
{
    const WebrtcbinIceServers servers = webrtcbinIceServers(configuration.iceServers);
    auto core = std::make_shared<PeerCore>(std::move(poster), std::move(events));
    core->configure(configuration);
    if (!servers.stun.isEmpty()) {
        g_object_set(core->_webrtc.get(), "stun-server", servers.stun.toUtf8().constData(), nullptr);
    }
    for (const QString &turn : servers.turn) {
        gboolean added = FALSE;
        g_signal_emit_by_name(core->_webrtc.get(), "add-turn-server", turn.toUtf8().constData(), &added);
        if (!added) {
            gst_element_set_state(core->_pipeline.get(), GST_STATE_NULL);
            throw MediaError(MediaErrorKind::syntax, "An ICE server URL does not parse.");
        }
    }
    return core;
}

PeerCore::PeerCore(std::shared_ptr<UiPoster> poster, std::weak_ptr<PeerEvents> events)
    : _poster(std::move(poster)), _events(std::move(events))
{
}

PeerCore::~PeerCore()
{
    if (_pipeline) {
        gst_element_set_state(_pipeline.get(), GST_STATE_NULL);
    }
}

void PeerCore::configure(const PeerConnectionConfiguration &configuration)
{
    _requiresFrameCryptor = configuration.encodedInsertableStreams;
    _pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
    _webrtc.reset(GST_ELEMENT(gst_object_ref_sink(makeElement("webrtcbin"))));
    g_object_set(_webrtc.get(), "bundle-policy",
                 configuration.bundlePolicy == BundlePolicy::maxBundle ? GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE
                                                                        : GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT,
                 "ice-transport-policy",
                 configuration.iceTransportPolicy == IceTransportPolicy::relay ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                                                                               : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                 "latency", kJitterLatencyMs, nullptr);
    requireAnsweredKeepalives(_webrtc.get());
    _voices = VoiceReception::create(_webrtc.get());
    // The bin takes a reference of its own: the element is no longer floating.
    gst_bin_add(GST_BIN(_pipeline.get()), _webrtc.get());
    // The handlers get the core itself: it outlives the pipeline (stopJob keeps it).
    g_signal_connect(_webrtc.get(), "pad-added", G_CALLBACK(onPadAdded), this);
    g_signal_connect(_webrtc.get(), "on-ice-candidate", G_CALLBACK(onIceCandidate), this);
    g_signal_connect(_webrtc.get(), "notify::connection-state", G_CALLBACK(onStateNotify), this);
    g_signal_connect(_webrtc.get(), "notify::ice-connection-state", G_CALLBACK(onStateNotify), this);
    g_signal_connect(_webrtc.get(), "notify::ice-gathering-state", G_CALLBACK(onStateNotify), this);
    _receiverReports.attach(_webrtc.get());
    if (GstElement *rtpbin = _receiverReports.rtpbin()) {
        // A packet the jitter buffer gives up on reaches the depayloader as a gap, which the
        // decoders conceal (and which Opus fills from the next packet's redundancy).
        g_object_set(rtpbin, "do-lost", TRUE, nullptr);
        g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(onNewJitterBuffer), this);
    }
    dropEveryBusMessage(_pipeline.get(), "media-peer-pipeline-element");
    if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(_pipeline.get(), GST_STATE_NULL);
        throw MediaError(MediaErrorKind::operation, "The connection's pipeline could not start.");
    }
}

void PeerCore::setReceiveSlot(GstWebRTCRTPTransceiver *transceiver, std::shared_ptr<ReceiveSlot> slot)
{
    const std::lock_guard lock(_mutex);
    _receiveSlots[transceiver] = std::move(slot);
}

void PeerCore::onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *core = static_cast<PeerCore *>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
        return;
    }
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    std::shared_ptr<ReceiveSlot> slot;
    {
        const std::lock_guard lock(core->_mutex);
        const auto it = core->_receiveSlots.find(transceiver);
        if (it != core->_receiveSlots.end()) {
            slot = it->second;
        }
    }
    if (transceiver) {
        gst_object_unref(transceiver);
    }
    if (slot && buildReceiveBranch(core->_pipeline.get(), pad, slot, core->_voices.get())) {
        core->tuneJitterBuffer(slot->counters->ssrc.load(), slot->kind);
        return;
    }
    discardPad(core->_pipeline.get(), pad);
}

void PeerCore::onNewJitterBuffer(GstElement *, GstElement *buffer, guint session, guint ssrc, gpointer data)
{
    auto *core = static_cast<PeerCore *>(data);
    const std::lock_guard lock(core->_mutex);
    core->_jitterBuffers[ssrc] = JitterBuffer{ElementPtr(ref(buffer)), session};
}

void PeerCore::tuneJitterBuffer(uint32_t ssrc, MediaKind kind)
{
    JitterBuffer buffer;
    {
        const std::lock_guard lock(_mutex);
        const auto it = _jitterBuffers.find(ssrc);
        if (it == _jitterBuffers.end()) {
            return;
        }
        buffer = std::move(it->second);
        _jitterBuffers.erase(it);
    }
    if (kind == MediaKind::audio) {
        g_object_set(buffer.element.get(), "latency", kVoiceJitterLatencyMs, nullptr);
        return;
    }
    // A request for a lost packet goes out early at most once between two regular reports, and
    // at the default share of the bandwidth for reports those come every half second or so:
    // most requests waited hundreds of milliseconds, far past the jitter buffer's latency, so
    // the packet came too late and the picture waited for a key frame. Reports of a bandwidth of
    // their own come every few tens of milliseconds.
    GObject *session = nullptr;
    if (GstElement *rtpbin = _receiverReports.rtpbin()) {
        g_signal_emit_by_name(rtpbin, "get-internal-session", buffer.session, &session);
    }
    if (session) {
        g_object_set(session, "rtcp-rr-bandwidth", kVideoReportBandwidth, "rtcp-rs-bandwidth", kVideoReportBandwidth, nullptr);
        g_object_unref(session);
    }
    VideoJitterLatency::follow(buffer.element.get());
}

void PeerCore::onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    auto *core = static_cast<PeerCore *>(data);
    core->_poster->post([events = core->_events, mline = static_cast<int>(mline), text = QString::fromUtf8(candidate)] {
        if (const auto held = events.lock()) {
            held->onLocalCandidate(mline, text);
        }
    });
}

void PeerCore::onStateNotify(GstElement *, GParamSpec *, gpointer data)
{
    auto *core = static_cast<PeerCore *>(data);
    core->_poster->post([events = core->_events] {
        if (const auto held = events.lock()) {
            held->onStatesChanged();
        }
    });
}

void PeerCore::request(const std::function<void(GstPromise *)> &action, std::function<void(Reply)> done)
{
    const uint64_t id = ++_nextRequest;
    _requests.emplace(id, std::move(done));
    GstPromise *promise = gst_promise_new_with_change_func(onPromiseChanged, new PromiseContext{weak_from_this(), _poster, id},
                                                           deletePromiseContext);
    action(promise);
    gst_promise_unref(promise);
}

void PeerCore::onPromiseChanged(GstPromise *promise, gpointer data)
{
    const auto *context = static_cast<PromiseContext *>(data);
    Reply reply;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        // A success without a value replies with nothing: an empty reply then.
        const GstStructure *structure = gst_promise_get_reply(promise);
        reply = Reply(structure ? gst_structure_copy(structure) : gst_structure_new_empty("application/x-gst-promise"),
                      gst_structure_free);
    }
    context->poster->post([core = context->core, id = context->id, reply = std::move(reply)] {
        if (const auto held = core.lock()) {
            held->settle(id, reply);
        }
    });
}

void PeerCore::settle(uint64_t id, Reply reply)
{
    const auto it = _requests.find(id);
    if (it == _requests.end()) {
        return;
    }
    const std::function<void(Reply)> done = std::move(it->second);
    _requests.erase(it);
    done(std::move(reply));
}

void PeerCore::abandonRequests()
{
    auto requests = std::move(_requests);
    _requests.clear();
    for (auto &[id, done] : requests) {
        done(nullptr);
    }
}

std::function<void()> PeerCore::stopJob()
{
    return [core = shared_from_this()] {
        gst_element_set_state(core->_pipeline.get(), GST_STATE_NULL);
        {
            const std::lock_guard lock(core->_mutex);
            core->_receiveSlots.clear();
            core->_jitterBuffers.clear();
        }
        if (core->_voices) {
            core->_voices->clear();
        }
        g_signal_handlers_disconnect_by_data(core->_webrtc.get(), core.get());
        if (GstElement *rtpbin = core->_receiverReports.rtpbin()) {
            g_signal_handlers_disconnect_by_data(rtpbin, core.get());
        }
        core->_receiverReports.detach();
        core->_webrtc.reset();
        core->_pipeline.reset();
    };
}

} // namespace webrtc::gst
