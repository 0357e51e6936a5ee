#pragma once

#include "platform/webrtc/frame_crypto/frame_cipher.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The encrypted frame format of docs/frame_encryption.md: which bytes of a VP8 frame, an H.264
// access unit or an Opus packet stay clear, how the rest is sealed, and the trailer with the IV and
// the key index.
namespace webrtc::frame_crypto {

enum class FrameCodec { vp8, h264, opus };

inline constexpr size_t kFrameTrailerBytes = kFrameIvBytes + 1;
inline constexpr size_t kMaxMediaFrameBytes = size_t{16} << 20;

enum class FrameSealStatus { sealed, malformed, tooLarge, cipherFailed };
enum class FrameOpenStatus { opened, missingKey, malformed, tooLarge, authenticationFailed };

struct SealedFrame {
    FrameSealStatus status = FrameSealStatus::malformed;
    std::vector<uint8_t> bytes;
};

struct OpenedFrame {
    FrameOpenStatus status = FrameOpenStatus::malformed;
    std::vector<uint8_t> bytes;
    uint8_t keyIndex = 0;
};

// The key for a key index, or null when none is set there.
using FrameKeyLookup = std::function<const FrameKey *(uint8_t keyIndex)>;

[[nodiscard]] SealedFrame sealFrame(FrameCipher &cipher, FrameCodec codec, std::span<const uint8_t> frame,
                                    const FrameKey &key, uint8_t keyIndex, const FrameIv &iv);
[[nodiscard]] OpenedFrame openFrame(FrameCipher &cipher, FrameCodec codec, std::span<const uint8_t> frame,
                                    const FrameKeyLookup &keyFor);

// Whether a clear frame starts a picture on its own (a VP8 key frame, an H.264 access unit with an
// IDR slice); every Opus packet does.
[[nodiscard]] bool isKeyFrame(FrameCodec codec, std::span<const uint8_t> frame);

// Whether a received frame holds its picture from the start. An H.264 access unit whose first
// picture unit is not the first slice of a picture lost its beginning before the depacketiser saw
// it: a loss, which no key can open. The slice header's first byte stays clear in sealed units, so
// this reads sealed and clear access units alike; every VP8 frame and Opus packet answer true
// (their depacketisers wait for a frame's start themselves).
[[nodiscard]] bool startsItsPicture(FrameCodec codec, std::span<const uint8_t> frame);

} // namespace webrtc::frame_crypto
