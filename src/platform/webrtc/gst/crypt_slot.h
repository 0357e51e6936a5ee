#pragma once

#include "platform/webrtc/frame_crypto/frame_transform.h"
#include "platform/webrtc/gst/engine_codecs.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GstPad GstPad;
typedef struct _GstBuffer GstBuffer;

namespace webrtc::gst {

// Where the frame cryptor of one sender or receiver sits: empty until a cryptor is created for
// it, and from then on never empty again, so that a disposed cryptor's frames are dropped rather
// than sent in the clear. Used from the streaming thread and the UI thread.
class CryptSlot final {
public:
    using StateListener = std::function<void(frame_crypto::FrameTransformState)>;

    // With `requiresCryptor`, frames are dropped until a cryptor is created for the slot.
    explicit CryptSlot(bool requiresCryptor = false) : _requiresCryptor(requiresCryptor) {}

    // A cryptor created later replaces the one before it.
    void attach(std::shared_ptr<frame_crypto::FrameTransform> transform, StateListener listener);

    enum class Action { pass, replace, drop };
    struct Result {
        Action action = Action::pass;
        std::vector<uint8_t> bytes;
        frame_crypto::FrameSeals::Bytes shared; // replacing with the seal every sender of its key sends
    };
    [[nodiscard]] Result process(frame_crypto::FrameCodec codec, std::span<const uint8_t> frame,
                                 frame_crypto::FrameSeals *seals = nullptr);

private:
    std::mutex _mutex;
    std::shared_ptr<frame_crypto::FrameTransform> _transform;
    StateListener _listener;
    const bool _requiresCryptor;
};

// What a sender or receiver counts of its frames, for the statistics.
struct FrameCounters {
    std::atomic<uint64_t> frames{0};     // encoded (sender) or decoded (receiver)
    std::atomic<uint64_t> framesSent{0}; // sender: passed on to the packetiser
    std::atomic<uint32_t> ssrc{0};       // receiver: the remote synchronisation source
};

[[nodiscard]] frame_crypto::FrameCodec frameCodecOf(CodecId codec);

// A sender's frame through its slot, as it goes to the packetiser: null when it is dropped. Sealed
// frames come with the seals of their frame, so that senders of one key share one seal.
[[nodiscard]] GstBuffer *sealForSender(GstBuffer *frame, CryptSlot &slot, frame_crypto::FrameCodec codec,
                                       frame_crypto::FrameSeals *seals);

// An audio sender's cryptor on the packetiser's input: every encoded frame is sealed (or dropped).
// Video is sealed as it leaves its shared encoder (PacketiserFeed, sealForSender).
void installSendCryptor(GstPad *packetiserSink, CodecId codec, std::shared_ptr<CryptSlot> slot,
                        std::shared_ptr<FrameCounters> counters);
// The receiver's cryptor on the decoder's input: every frame is opened (or dropped); after a drop,
// video waits for a key frame (asked of the sender) so that the decoder never sees a frame whose
// reference it missed.
void installReceiveCryptor(GstPad *decoderSink, CodecId codec, std::shared_ptr<CryptSlot> slot);

} // namespace webrtc::gst
