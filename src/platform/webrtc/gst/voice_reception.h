#pragma once

#include "platform/webrtc/gst/opus_decoder.h"

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace webrtc::gst {

struct ReceiveSlot;
class VoiceReceiver;

// The remote voices of one connection, taken from webrtcbin where its session has checked each
// packet (statistics, receiver reports, congestion feedback) and before its per-source chain (a
// jitter buffer and a streaming thread for each, a depayloader, a decoder and a sink): each Opus
// source's packets go to a VoiceReceiver of its own, which decodes them on the network's thread.
// A source's first packet still opens webrtcbin's chain, which names the source's track (the pad
// it adds); its later packets wait in the receiver until then.
class VoiceReception final : public std::enable_shared_from_this<VoiceReception> {
public:
    // Watches `webrtc` for its sessions; null when the host has no Opus decoder.
    [[nodiscard]] static std::shared_ptr<VoiceReception> create(GstElement *webrtc);
    explicit VoiceReception(std::shared_ptr<const OpusDecoder::Library> library);
    ~VoiceReception();
    VoiceReception(const VoiceReception &) = delete;
    VoiceReception &operator=(const VoiceReception &) = delete;

    // The thread that adds webrtcbin's pad: the source's voice goes to `slot`'s track from now on.
    // False when it cannot be received here (and webrtcbin's chain goes on with it).
    bool bind(guint32 ssrc, std::shared_ptr<ReceiveSlot> slot);
    // Drops every receiver, once the pipeline has stopped.
    void clear();

    // Sources followed at most: a sender of endless new ones gets webrtcbin's chain beyond them.
    static constexpr size_t kMaxSources = 256;

private:
    struct Source {
        guint session = 0;
        bool decided = false;
        std::shared_ptr<VoiceReceiver> receiver;
        GstElement *jitterBuffer = nullptr; // the chain's, left idle once the source is taken
    };
    struct Probe;

    static void onElementAdded(GstBin *bin, GstBin *child, GstElement *element, gpointer data);
    static void onNewJitterBuffer(GstElement *rtpbin, GstElement *jitterBuffer, guint session, guint ssrc, gpointer data);
    static GstPadProbeReturn onPackets(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    void watch(GstElement *demux);
    // True when the packet went to a receiver.
    bool take(GstElement *rtpbin, GstBuffer *buffer);
    // Under the lock: the source is taken here (with a receiver) or left to the chain for good.
    static void decide(Source &source, std::shared_ptr<VoiceReceiver> receiver);
    [[nodiscard]] bool isVoice(GstElement *rtpbin, guint session, guint8 payloadType);

    const std::shared_ptr<const OpusDecoder::Library> _library;
    std::mutex _mutex;
    std::unordered_map<guint32, Source> _sources;
    std::unordered_map<guint, bool> _voicePayloads; // by session << 8 | payload type
};

} // namespace webrtc::gst
