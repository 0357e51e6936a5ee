#pragma once

#include "platform/webrtc/gst/crypt_slot.h"
#include "platform/webrtc/gst/engine_codecs.h"
#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/media_types.h"

#include <functional>
#include <memory>
#include <mutex>

// The elements between a track and webrtcbin: a send branch per sender (the track's frames
// encoded, sealed and packetised), and a receive branch per remote source (depacketised, opened,
// decoded, handed to the remote track).
namespace webrtc::gst {

inline constexpr int kDefaultVideoBitrate = 2'500'000;
inline constexpr int kDefaultAudioBitrate = 48'000;

// Where a track's media enters a pipeline: an appsrc that takes each sample with fresh
// timestamps, told of the sample's size, and (for a sender's frame rate limit) dropping frames
// that come sooner than the limit allows.
class AppSrcSink final : public MediaSink {
public:
    AppSrcSink(GstElement *appsrc, std::function<void(int width, int height)> onSize = {});
    void push(GstSample *sample) override;
    // Frames per second at most; 0: every frame.
    void setMaxFrameRate(int framesPerSecond);

private:
    const ElementPtr _appsrc;
    const std::function<void(int, int)> _onSize;
    std::mutex _mutex;
    CapsPtr _caps; // the source's
    int _maxFrameRate = 0;
    gint64 _minIntervalUs = 0;
    gint64 _lastPushUs = 0;
};

class SendBranch final {
public:
    struct Config {
        MediaKind kind = MediaKind::video;
        NegotiatedCodec codec;
        uint32_t ssrc = 0;
        RtpEncodingParameters encoding;
    };
    // Builds the branch into the pipeline, linked to webrtcbin's sink pad; throws MediaError
    // (operation) when an element is missing or the link is refused.
    SendBranch(GstElement *pipeline, GstPad *webrtcSink, const Config &config, std::shared_ptr<CryptSlot> crypt,
               std::shared_ptr<FrameCounters> counters);
    ~SendBranch();
    SendBranch(const SendBranch &) = delete;
    SendBranch &operator=(const SendBranch &) = delete;

    [[nodiscard]] const std::shared_ptr<AppSrcSink> &sink() const { return _sink; }
    [[nodiscard]] const NegotiatedCodec &codec() const { return _codec; }
    void apply(const RtpEncodingParameters &encoding);

    // Unlinks the branch at once; the returned job stops and removes its elements (for the worker).
    [[nodiscard]] std::function<void()> detach();

private:
    struct Scale;

    const MediaKind _kind;
    const NegotiatedCodec _codec;
    ElementPtr _pipeline;
    ElementPtr _bin;
    PadPtr _webrtcSink;
    ElementPtr _valve;
    ElementPtr _encoder;
    // Shared with the producing thread, which reports the source's size.
    std::shared_ptr<Scale> _scale;
    std::shared_ptr<AppSrcSink> _sink;
};

// What a receiver shares with the streaming thread that builds its branch.
struct ReceiveSlot {
    MediaKind kind = MediaKind::video;
    std::shared_ptr<TrackFeed> feed;
    std::shared_ptr<CryptSlot> crypt = std::make_shared<CryptSlot>();
    std::shared_ptr<FrameCounters> counters = std::make_shared<FrameCounters>();
};

// Builds the receive branch for a source pad of webrtcbin, on the streaming thread that adds the
// pad. False when the pad's codec is none of the engine's or an element is missing.
bool buildReceiveBranch(GstElement *pipeline, GstPad *webrtcSource, const std::shared_ptr<ReceiveSlot> &slot);

} // namespace webrtc::gst
