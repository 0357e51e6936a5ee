#pragma once

#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/gst/receiver_reports.h"
#include "platform/webrtc/media_types.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;
typedef struct _GstPromise GstPromise;

namespace webrtc::gst {

class UiPoster;
struct ReceiveSlot;
class VoiceReception;

// What a peer connection hears from webrtcbin, on the UI thread.
class PeerEvents {
public:
    virtual ~PeerEvents() = default;
    virtual void onLocalCandidate(int mlineIndex, const QString &candidate) = 0;
    virtual void onStatesChanged() = 0;
};

// The part of a peer connection that webrtcbin's threads see: the pipeline with webrtcbin, the
// receive slots its new source pads are built for, and the replies to its promises. It lives
// until the pipeline has stopped, so webrtcbin never calls into a connection that is gone.
class PeerCore final : public std::enable_shared_from_this<PeerCore> {
public:
    // Fails with MediaError: syntax for an ICE server URL that does not parse, invalidAccess for a
    // TURN server without credentials, operation when webrtcbin cannot be made.
    [[nodiscard]] static std::shared_ptr<PeerCore> create(const PeerConnectionConfiguration &configuration,
                                                          std::shared_ptr<UiPoster> poster,
                                                          std::weak_ptr<PeerEvents> events);
    PeerCore(std::shared_ptr<UiPoster> poster, std::weak_ptr<PeerEvents> events);
    ~PeerCore();
    PeerCore(const PeerCore &) = delete;
    PeerCore &operator=(const PeerCore &) = delete;

    [[nodiscard]] GstElement *pipeline() const { return _pipeline.get(); }
    [[nodiscard]] GstElement *webrtc() const { return _webrtc.get(); }
    // The connection's frames pass only through frame cryptors (encoded insertable streams).
    [[nodiscard]] bool requiresFrameCryptor() const { return _requiresFrameCryptor; }

    // What the far end reports of the sources this connection sends.
    [[nodiscard]] ReceiverReports &receiverReports() { return _receiverReports; }

    // Any thread: where a source pad of that transceiver delivers its media.
    void setReceiveSlot(GstWebRTCRTPTransceiver *transceiver, std::shared_ptr<ReceiveSlot> slot);

    // UI thread: emits a webrtcbin action that answers through a promise; `done` runs on the UI
    // thread with a copy of the reply (null when webrtcbin dropped the promise), or with null
    // from abandonRequests.
    using Reply = std::shared_ptr<GstStructure>;
    void request(const std::function<void(GstPromise *)> &action, std::function<void(Reply)> done);
    void abandonRequests();

    // The job that stops the pipeline (for the worker); the core lives until it has run.
    [[nodiscard]] std::function<void()> stopJob();

private:
    void configure(const PeerConnectionConfiguration &configuration);
    void settle(uint64_t id, Reply reply);
    static void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data);
    static void onIceCandidate(GstElement *webrtc, guint mline, gchar *candidate, gpointer data);
    static void onStateNotify(GstElement *webrtc, GParamSpec *spec, gpointer data);
    static void onPromiseChanged(GstPromise *promise, gpointer data);
    static void onNewJitterBuffer(GstElement *rtpbin, GstElement *buffer, guint session, guint ssrc, gpointer data);
    void tuneJitterBuffer(uint32_t ssrc, MediaKind kind);

    const std::shared_ptr<UiPoster> _poster;
    const std::weak_ptr<PeerEvents> _events;
    ElementPtr _pipeline;
    ElementPtr _webrtc;
    // Where remote voices are received (null: webrtcbin's own chain receives them).
    std::shared_ptr<VoiceReception> _voices;
    // After the pipeline: unhooked before webrtcbin goes.
    ReceiverReports _receiverReports;
    bool _requiresFrameCryptor = false;
    std::mutex _mutex;
    std::map<GstWebRTCRTPTransceiver *, std::shared_ptr<ReceiveSlot>> _receiveSlots;
    struct JitterBuffer {
        ElementPtr element;
        guint session = 0;
    };
    std::map<uint32_t, JitterBuffer> _jitterBuffers; // by remote source, until its branch tunes it
    std::map<uint64_t, std::function<void(Reply)>> _requests; // UI thread only
    uint64_t _nextRequest = 0;
};

} // namespace webrtc::gst
