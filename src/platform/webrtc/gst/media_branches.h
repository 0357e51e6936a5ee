#pragma once

#include "platform/webrtc/gst/crypt_slot.h"
#include "platform/webrtc/gst/engine_codecs.h"
#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/gst/receiver_reports.h"
#include "platform/webrtc/gst/shared_video_encoder.h"
#include "platform/webrtc/gst/video_bitrate_control.h"
#include "platform/webrtc/media_types.h"

#include <functional>
#include <memory>
#include <mutex>

// The elements between a track and webrtcbin: a send branch per sender (the track's frames
// encoded, sealed and packetised; video encoded once for every sender, SharedVideoEncoder), and a
// receive branch per remote source (depacketised, opened, decoded, handed to the remote track).
namespace webrtc::gst {

class GstWorker;
class VoiceReception;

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

// Where a video sender takes its encoded frames: sealed by the sender's cryptor (once for every
// sender of the same key), then a bounded queue before its packetiser. A sender that is off, or
// whose queue is full, loses frames up to the next key frame, for which it asks the encoder; so it
// never holds the encoder, nor the other senders, back.
class PacketiserFeed final : public EncodedSink {
public:
    [[nodiscard]] static std::shared_ptr<PacketiserFeed> create(GstElement *appsrc, CodecId codec, std::shared_ptr<CryptSlot> crypt,
                                                                std::shared_ptr<FrameCounters> counters);
    PacketiserFeed(GstElement *appsrc, CodecId codec, std::shared_ptr<CryptSlot> crypt, std::shared_ptr<FrameCounters> counters);

    void push(GstSample *sample, bool keyFrame, frame_crypto::FrameSeals &seals) override;
    void setActive(bool active);
    // The encoder the feed asks for key frames; a new one is awaited from its next key frame.
    void setKeyFrameRequester(std::function<void()> requester);
    void requestKeyFrame();

private:
    const ElementPtr _appsrc;
    const frame_crypto::FrameCodec _codec;
    const std::shared_ptr<CryptSlot> _crypt;
    const std::shared_ptr<FrameCounters> _counters;
    std::mutex _mutex;
    CapsPtr _caps;
    std::function<void()> _requester;
    bool _active = true;
    bool _awaitingKeyFrame = true;
    gint64 _lossAskedUs = 0;
    bool _sealDropped = false; // the encoder's streaming thread only
};

class SendBranch final {
public:
    struct Config {
        MediaKind kind = MediaKind::video;
        NegotiatedCodec codec;
        uint32_t ssrc = 0;
        RtpEncodingParameters encoding;
        std::shared_ptr<GstWorker> worker; // stops the pipelines of the shared encoders
    };
    // Builds the branch into the pipeline, linked to webrtcbin's sink pad; throws MediaError
    // (operation) when an element is missing or the link is refused.
    SendBranch(GstElement *pipeline, GstPad *webrtcSink, const Config &config, std::shared_ptr<CryptSlot> crypt,
               std::shared_ptr<FrameCounters> counters);
    ~SendBranch();
    SendBranch(const SendBranch &) = delete;
    SendBranch &operator=(const SendBranch &) = delete;

    [[nodiscard]] const NegotiatedCodec &codec() const { return _codec; }
    void apply(const RtpEncodingParameters &encoding);
    // What the far end's reports about the branch's source go to (none: nothing reads them).
    [[nodiscard]] std::shared_ptr<ReceiverReports::Listener> reportListener() const { return _reportListener; }
    // Takes the media of that feed (none: no media): audio is encoded in the branch, video by the
    // feed's encoder of the branch's codec and encoding, which the feed's other senders share.
    void connect(const std::shared_ptr<TrackFeed> &feed);
    void disconnect();

    // Unlinks the branch at once; the returned job stops and removes its elements (for the worker).
    [[nodiscard]] std::function<void()> detach();

private:
    void joinEncoder();
    void leaveEncoder();

    const MediaKind _kind;
    const NegotiatedCodec _codec;
    const std::shared_ptr<GstWorker> _worker;
    ElementPtr _pipeline;
    ElementPtr _bin;
    PadPtr _webrtcSink;
    RtpEncodingParameters _encoding;
    std::shared_ptr<TrackFeed> _feed;
    // Audio: the encoder is the branch's own.
    ElementPtr _valve;
    ElementPtr _encoder;
    std::shared_ptr<AppSrcSink> _sink;
    std::shared_ptr<ReceiverReports::Listener> _reportListener;
    // Video: the encoder is shared.
    std::shared_ptr<PacketiserFeed> _packets;
    std::shared_ptr<SharedVideoEncoder> _shared;
    std::shared_ptr<VideoBitrateControl> _bitrateControl;
};

// What a receiver shares with the streaming thread that builds its branch.
struct ReceiveSlot {
    MediaKind kind = MediaKind::video;
    std::shared_ptr<TrackFeed> feed;
    std::shared_ptr<CryptSlot> crypt = std::make_shared<CryptSlot>();
    std::shared_ptr<FrameCounters> counters = std::make_shared<FrameCounters>();
};

// Builds the receive branch for a source pad of webrtcbin, on the streaming thread that adds the
// pad. False when the pad's codec is none of the engine's or an element is missing. A voice that
// `voices` receives needs no branch: the pad's few packets are discarded.
bool buildReceiveBranch(GstElement *pipeline, GstPad *webrtcSource, const std::shared_ptr<ReceiveSlot> &slot,
                        VoiceReception *voices);
// Media nobody takes still has to flow somewhere, or webrtcbin stops on an unlinked pad.
void discardPad(GstElement *pipeline, GstPad *webrtcSource);

} // namespace webrtc::gst
