#pragma once

#include "platform/webrtc/gst/engine_codecs.h"
#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/media_types.h"

#include <functional>
#include <memory>

// One encoder per video track and encoding, whatever the number of senders: the track's frames
// are converted, scaled and encoded once, and every encoded frame goes to each sender's
// packetiser. A sender's key frame request (a receiver's loss report, a frame its cryptor dropped)
// asks that one encoder.
namespace webrtc::frame_crypto {
class FrameSeals;
} // namespace webrtc::frame_crypto

namespace webrtc::gst {

class AppSrcSink;
class GstWorker;
class TrackFeed;

// What an encoder makes of a track; senders whose settings give the same encoding share it.
struct VideoEncoding {
    CodecId codec = CodecId::vp8;
    int bitrate = 0;      // bit/s
    int maxFrameRate = 0; // frames per second; 0: every frame of the source
    double scaleDownBy = 1;
    friend bool operator==(const VideoEncoding &, const VideoEncoding &) = default;
};
[[nodiscard]] VideoEncoding videoEncodingOf(CodecId codec, const RtpEncodingParameters &encoding);

// A taker of encoded frames, called on the encoder's streaming thread: it must not block.
class EncodedSink {
public:
    virtual ~EncodedSink() = default;
    // The sample is borrowed: a sink that keeps it takes its own reference. `seals` holds what the
    // sinks before this one sealed of the same frame.
    virtual void push(GstSample *sample, bool keyFrame, frame_crypto::FrameSeals &seals) = 0;
};

class SharedVideoEncoder final {
public:
    // The feed's encoder of that encoding, made when it has none; UI thread. Throws MediaError
    // (operation) when an element is missing.
    [[nodiscard]] static std::shared_ptr<SharedVideoEncoder> of(const std::shared_ptr<TrackFeed> &feed,
                                                                const VideoEncoding &encoding,
                                                                const std::shared_ptr<GstWorker> &worker);
    SharedVideoEncoder(std::shared_ptr<TrackFeed> feed, const VideoEncoding &encoding, std::shared_ptr<GstWorker> worker);
    // Leaves the feed; the worker stops the pipeline.
    ~SharedVideoEncoder();
    SharedVideoEncoder(const SharedVideoEncoder &) = delete;
    SharedVideoEncoder &operator=(const SharedVideoEncoder &) = delete;

    [[nodiscard]] const VideoEncoding &encoding() const { return _encoding; }
    // UI thread. A sink that joins asks for a key frame, its first.
    void addSink(std::shared_ptr<EncodedSink> sink);
    // Waits for a frame being pushed to the sinks: once it returns, the sink gets no frame more.
    void removeSink(const EncodedSink *sink);
    // Any thread, also after the encoder is gone: sets the bitrate the encoder aims at (bit/s),
    // for every sender of the encoder.
    [[nodiscard]] std::function<void(int)> bitrateSetter() const;
    // Any thread, also after the encoder is gone: requests that come before the key frame count once.
    [[nodiscard]] std::function<void()> keyFrameRequester() const;

private:
    struct Fanout;
    struct Scale;

    const std::shared_ptr<TrackFeed> _feed;
    const VideoEncoding _encoding;
    const std::shared_ptr<GstWorker> _worker;
    ElementPtr _pipeline;
    std::shared_ptr<Fanout> _fanout;
    std::shared_ptr<Scale> _scale;
    std::shared_ptr<AppSrcSink> _input;
};

} // namespace webrtc::gst
